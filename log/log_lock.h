// LogLock: the machine-wide mutex that guards writing kestnet.log across
// every process that loads the library.
#ifndef KESTNET_LOG_LOG_LOCK_H
#define KESTNET_LOG_LOG_LOCK_H

#include "platform/platform.h"

namespace kestnet {

// Created while the library is loaded; null when creating it failed, in
// which case the log file is written without cross-process guarding.
platform::Mutex* LogLock();

#if KESTNET_TEST_SEAMS
// Tests only: this process's LogLock becomes the machine-wide mutex named
// name, so that a test can hold it through a second handle without holding
// up the flushes of every other process; nullptr puts the library's own
// back. Not while another thread flushes.
void UseLogLockForTests(const char* name);
#endif

}  // namespace kestnet

#endif  // KESTNET_LOG_LOG_LOCK_H
