// This library's own lifetime on Windows: pinned at its first use, so it is
// never unloaded before the process ends; hooks run at that end.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"

namespace kestnet::platform {

// The module is the one holding this function. A pin cannot be undone, and
// a pinned module's reference count no longer changes: later LoadLibrary
// and FreeLibrary calls of the host cost nothing.
void KeepLibraryLoaded() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
      reinterpret_cast<LPCWSTR>(&KeepLibraryLoaded), &self);
}

// atexit inside a DLL registers with the DLL: its hooks run, last first,
// when the DLL is detached from the process, which a pinned DLL is only at
// the process's end.
void RunAtUnload(void (*hook)()) {
  if (hook != nullptr) std::atexit(hook);
}

}  // namespace kestnet::platform
