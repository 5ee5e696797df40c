#include "api/api_lock.h"

namespace kestnet {

namespace {

// Made by static initialisation when the library is loaded, closed when it
// is unloaded; nothing else runs at load.
struct ApiLockHolder {
  platform::Mutex* mutex = platform::CreateLocalMutex();
  ~ApiLockHolder() { platform::DestroyMutex(mutex); }
};

ApiLockHolder apiLock;

}  // namespace

platform::Mutex* ApiLock() { return apiLock.mutex; }

}  // namespace kestnet
