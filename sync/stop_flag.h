// StopFlag: set from another thread to end a run's requests at once (the
// library is being unloaded).
#ifndef KESTNET_SYNC_STOP_FLAG_H
#define KESTNET_SYNC_STOP_FLAG_H

#include <atomic>

namespace kestnet {

using StopFlag = std::atomic<bool>;

}  // namespace kestnet

#endif  // KESTNET_SYNC_STOP_FLAG_H
