#include "log/log_lock.h"

namespace kestnet {

namespace {

// Made by static initialisation when the library is loaded and closed when
// it is unloaded, like the ApiLock.
struct LogLockHolder {
  platform::Mutex* mutex = platform::CreateMachineMutex("Global\\XXX_LOG_H_XXX_");
  ~LogLockHolder() { platform::DestroyMutex(mutex); }
};

LogLockHolder logLock;

}  // namespace

platform::Mutex* LogLock() { return logLock.mutex; }

}  // namespace kestnet
