// The text of a log block as both systems store it: each "\n" as CR LF,
// converted through a buffer on the stack, so that appending allocates
// nothing (it may run at a Windows process's end; see kOthersEndedAtUnload).
#ifndef KESTNET_PLATFORM_CRLF_TEXT_H
#define KESTNET_PLATFORM_CRLF_TEXT_H

#include <cstddef>

namespace kestnet::platform {

// Hands length bytes of text, with each "\n" turned into CR LF, to
// write(bytes, count) in pieces; false as soon as a write returns false.
template <typename Write>
bool WriteWithCrLf(const char* text, std::size_t length, Write&& write) {
  char piece[4096];
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (used + 2 > sizeof piece) {
      if (!write(piece, used)) return false;
      used = 0;
    }
    if (text[i] == '\n') piece[used++] = '\r';
    piece[used++] = text[i];
  }
  return used == 0 || write(piece, used);
}

}  // namespace kestnet::platform

#endif  // KESTNET_PLATFORM_CRLF_TEXT_H
