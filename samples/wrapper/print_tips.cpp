// print_tips: the C++ wrapper in use. Synchronises with the tip server of
// kest.xml, waits for it, then prints each tip's id and title; a character
// outside ASCII is shown as '?', which keeps this short.
#include <cstdio>
#include <string>

#include "kestnet_tips.hpp"

namespace {

std::string Printable(const kestnet_tips::Text& text) {
  std::string out;
  for (KestNetWChar unit : text) {
    out += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return out;
}

}  // namespace

int main() {
  KestNetSynchronization();  // in the background; returns at once
  KestNetCleanup();          // waits for it, writes kestnet.log
  for (const kestnet_tips::Text& tid : kestnet_tips::TipIds()) {
    std::printf("  %s: %s\n", Printable(tid).c_str(),
                Printable(kestnet_tips::Field(tid, 0x1)).c_str());
  }
  return 0;
}
