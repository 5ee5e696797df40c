#include "api/api_lock.h"

namespace kestnet {

namespace {

// Made by static initialisation when the library is loaded; nothing else
// runs at load. Never destroyed: a host thread may still be inside an
// export while the process exits, after the static objects are gone.
platform::Mutex* const apiLock = platform::CreateLocalMutex();

}  // namespace

platform::Mutex* ApiLock() { return apiLock; }

}  // namespace kestnet
