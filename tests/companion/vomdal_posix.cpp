// The test companion library on Linux: each call of ZubSetTextExA is
// appended as the line "<code> <text>" to vomdal-calls.txt in the folder
// this library was loaded from, so a test can read what arrived, in order.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "kestnet.h"

extern "C" __attribute__((visibility("default"))) int32_t KESTNET_CALL
ZubSetTextExA(int32_t code, const char* text);

namespace {

// vomdal-calls.txt beside this library; "" when its folder is unknown.
std::string CallsFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ZubSetTextExA), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  const std::string self = info.dli_fname;
  const std::size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  return self.substr(0, slash + 1) + "vomdal-calls.txt";
}

}  // namespace

int32_t KESTNET_CALL ZubSetTextExA(int32_t code, const char* text) {
  const std::string path = CallsFile();
  if (path.empty()) return 0;
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return 0;
  std::fprintf(file, "%d %s\n", static_cast<int>(code),
               text != nullptr ? text : "(null)");
  std::fclose(file);
  return 0;
}
