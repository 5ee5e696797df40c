#include "log/log_lock.h"

namespace kestnet {

namespace {

// Made by static initialisation when the library is loaded, like the
// ApiLock, and like it never destroyed: the synchronisation thread may
// still log while the process exits.
platform::Mutex* const logLock =
    platform::CreateMachineMutex("Global\\XXX_LOG_H_XXX_");

}  // namespace

platform::Mutex* LogLock() { return logLock; }

}  // namespace kestnet
