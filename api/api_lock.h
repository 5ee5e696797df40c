// ApiLock and the frames every export runs in.
#ifndef KESTNET_API_API_LOCK_H
#define KESTNET_API_API_LOCK_H

#include <cstdint>

#include "log/logger.h"
#include "platform/platform.h"

namespace kestnet {

// Created while the library is loaded; null when creating it failed, in
// which case the exports run unserialised.
platform::Mutex* ApiLock();

// Runs body under the ApiLock, releases it on every way out, and swallows
// every exception: nothing may unwind into the host. Its records never
// flush the log: a host's call never waits for the file or the LogLock.
template <typename Body>
void RunLocked(Body&& body) noexcept {
  const platform::MutexGuard lock(ApiLock());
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
