#include "log/log_lock.h"

#if KESTNET_TEST_SEAMS
#include <atomic>
#endif

namespace kestnet {

namespace {

// Made by static initialisation when the library is loaded, like the
// ApiLock, and like it never destroyed: the synchronisation thread may
// still log while the process exits.
platform::Mutex* const logLock =
    platform::CreateMachineMutex("Global\\XXX_LOG_H_XXX_");

#if KESTNET_TEST_SEAMS
std::atomic<platform::Mutex*> testLock{nullptr};
#endif

}  // namespace

platform::Mutex* LogLock() {
#if KESTNET_TEST_SEAMS
  if (platform::Mutex* chosen = testLock.load()) return chosen;
#endif
  return logLock;
}

#if KESTNET_TEST_SEAMS
void UseLogLockForTests(const char* name) {
  platform::Mutex* chosen =
      name != nullptr ? platform::CreateMachineMutex(name) : nullptr;
  platform::DestroyMutex(testLock.exchange(chosen));
}
#endif

}  // namespace kestnet
