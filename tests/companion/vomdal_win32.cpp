// The test companion library on Windows: each call of ZubSetTextExA is
// appended as the line "<code> <text>" to vomdal-calls.txt in the folder
// this library was loaded from, so a test can read what arrived, in order.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "kestnet.h"

extern "C" int32_t KESTNET_CALL ZubSetTextExA(int32_t code, const char* text);

namespace {

// vomdal-calls.txt beside this library; "" when its folder is unknown.
std::string CallsFile() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&ZubSetTextExA), &self)) {
    return {};
  }
  char name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(self, name, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  const std::string path(name, length);
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return {};
  return path.substr(0, cut + 1) + "vomdal-calls.txt";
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
