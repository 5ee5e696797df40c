#include "api/api_lock.h"

#include <atomic>

namespace kestnet {

namespace {

// Made by static initialisation when the library is loaded; nothing else
// runs at load. Never destroyed: a host thread may still be inside an
// export while the process exits, after the static objects are gone.
std::atomic<platform::Mutex*> apiLock{platform::CreateLocalMutex()};

}  // namespace

platform::Mutex* ApiLock() {
  platform::Mutex* lock = apiLock.load(std::memory_order_acquire);
  if (lock != nullptr) return lock;
  // The system could not make it at load: each call tries again, and of
  // two threads that both make one, the second keeps the first's.
  platform::Mutex* made = platform::CreateLocalMutex();
  if (made == nullptr) return nullptr;
  if (apiLock.compare_exchange_strong(lock, made, std::memory_order_acq_rel))
    return made;
  platform::DestroyMutex(made);
  return lock;
}

}  // namespace kestnet
