// Run-time libraries of the Windows build. The search is limited to the
// host program's folder and System32: never the current folder or PATH,
// where a planted DLL of the same name could be picked up.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/wide_path.h"

namespace kestnet::platform {

Library* LoadLibraryBesideHost(const char* stem) {
  if (stem == nullptr || stem[0] == '\0') return nullptr;
  // A bare name: the loader itself knows the host program's folder, whatever
  // its length or characters.
  const std::wstring name =
      WideText(CodePage::Utf8, std::string(stem) + ".dll");
  return reinterpret_cast<Library*>(LoadLibraryExW(
      name.c_str(), nullptr,
      LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
}

void* FindLibraryFunction(Library* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(
      GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

}  // namespace kestnet::platform
