// LogLock: the machine-wide mutex that guards writing kestnet.log across
// every process that loads the library.
#ifndef KESTNET_LOG_LOG_LOCK_H
#define KESTNET_LOG_LOG_LOCK_H

#include "platform/platform.h"

namespace kestnet {

// Created while the library is loaded; null when creating it failed, in
// which case the log file is written without cross-process guarding.
platform::Mutex* LogLock();

}  // namespace kestnet

#endif  // KESTNET_LOG_LOG_LOCK_H
