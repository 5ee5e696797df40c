// This library's own lifetime on POSIX: it may be unloaded (dlclose), so
// nothing keeps it; hooks run at its unload or at the process's exit.
#include <cstdlib>

#include "platform/platform.h"

namespace kestnet::platform {

void KeepLibraryLoaded() {}

// atexit inside a shared object registers with that object (glibc's
// __cxa_atexit with its __dso_handle): the hook runs at dlclose as well as
// at exit, in the reverse order of registration, in one list with the
// TLS library's own exit handler.
void RunAtUnload(void (*hook)()) {
  if (hook != nullptr) std::atexit(hook);
}

}  // namespace kestnet::platform
