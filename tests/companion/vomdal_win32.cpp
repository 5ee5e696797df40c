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

// vomdal-calls.txt beside this library, in any folder (no MAX_PATH limit,
// any characters); "" when its folder is unknown.
std::wstring CallsFile() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ZubSetTextExA), &self)) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameW(self, &path[0], size);
    if (length == 0) return {};
    if (length < size) {
      path.resize(length);
      break;
    }
    if (size > 32768) return {};
    path.assign(size * 2, L'\0');
  }
  const std::size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return {};
  return path.substr(0, cut + 1) + L"vomdal-calls.txt";
}

}  // namespace

int32_t KESTNET_CALL ZubSetTextExA(int32_t code, const char* text) {
  const std::wstring path = CallsFile();
  if (path.empty()) return 0;
  std::FILE* file = _wfopen(path.c_str(), L"ab");
  if (file == nullptr) return 0;
  std::fprintf(file, "%d %s\n", static_cast<int>(code),
               text != nullptr ? text : "(null)");
  std::fclose(file);
  return 0;
}
