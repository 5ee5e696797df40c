// ApiLock and the frames every export runs in.
#ifndef KESTNET_API_API_LOCK_H
#define KESTNET_API_API_LOCK_H

#include <cstdint>

#include "log/logger.h"
#include "platform/platform.h"

namespace kestnet {

// Created while the library is loaded, or by a later call when the system
// could not make it then; nullptr while it cannot be made.
platform::Mutex* ApiLock();

// Runs body under the ApiLock, releases it on every way out, and swallows
// every exception: nothing may unwind into the host. Its records never
// flush the log: a host's call never waits for the file or the LogLock. A
// lock that cannot be made is memory that cannot be had: body does not run,
// as when it ends for want of memory.
template <typename Body>
void RunLocked(Body&& body) noexcept {
  platform::Mutex* const apiLock = ApiLock();
  if (apiLock == nullptr) return;
  const platform::MutexGuard lock(apiLock);
  const Logger::AppendOnly appendOnly;
  try {
    body();
  } catch (...) {
  }
}

// The same frame without the lock, for the lookups, which log only through
// LogTidOutOfRange and the making of the core object (both append-only).
template <typename Body>
void RunUnlocked(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace kestnet

#endif  // KESTNET_API_API_LOCK_H
