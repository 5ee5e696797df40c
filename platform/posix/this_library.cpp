// This library's own lifetime on POSIX: the shared object is linked with
// -z nodelete (api/CMakeLists.txt), so a dlclose leaves it in place and
// nothing is left to do here; hooks run at the process's exit.
#include <cstdlib>

#include "platform/platform.h"

namespace kestnet::platform {

void KeepLibraryLoaded() {}

// atexit inside a shared object registers with that object (glibc's
// __cxa_atexit with its __dso_handle): the hook runs at exit (an object
// that is never unloaded is not finalised at dlclose), in the reverse order
// of registration, in one list with the TLS library's own exit handler.
void RunAtUnload(void (*hook)()) {
  if (hook != nullptr) std::atexit(hook);
}

}  // namespace kestnet::platform
