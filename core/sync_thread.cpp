// The synchronisation thread: at most one at a time, started by the export
// and waited for by the next start or by clean-up.
#include "core/kest_net.h"
#include "log/log_line.h"
#include "sync/kest_server.h"

namespace kestnet {

int KestNet::Synchronization() {
  LogLine("KestNet::Synchronization", "begin sync");
  WaitForSyncThread();
  LogLine("KestNet::Synchronization", "create sync thread");
  // libcurl is set up here, under the ApiLock and before the first thread
  // that fetches, rather than when the core object is made.
  KestServer::InitializeTransport();
  // A thread that cannot be started leaves syncThread empty; the host
  // simply gets no new tips.
  syncThread = platform::StartThread(&KestNet::ThreadProSynchronization, this);
  return 0;
}

void KestNet::ThreadProSynchronization(void* argument) {
  LogLine("KestNet::ThreadProSynchronization", "enter sync thread.");
  if (argument != nullptr) {
    try {
      SynchronizationFromServer(static_cast<KestNet*>(argument));
    } catch (...) {
      // Nothing may escape a thread of the host's process.
    }
  }
  LogLine("KestNet::ThreadProSynchronization", "leave sync thread.");
}

}  // namespace kestnet
