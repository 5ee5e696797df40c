// The synchronisation thread: at most one at a time, started by the export
// and waited for by the next start or by clean-up.
#include <new>

#include "core/kest_net.h"
#include "log/log_line.h"
#include "sync/kest_server.h"

namespace kestnet {

void KestNet::Synchronization() {
  LogLine("KestNet::Synchronization", "begin sync");
  WaitForSyncThread();
  LogLine("KestNet::Synchronization", "create sync thread");
  KestServer::InitializeTransport();
  // A thread that cannot be started leaves syncThread empty; the host
  // simply gets no new tips.
  syncThread = platform::StartThread(&KestNet::ThreadProSynchronization, this);
}

void KestNet::ThreadProSynchronization(void* argument) {
  LogLine("KestNet::ThreadProSynchronization", "enter sync thread.");
  // The boundary of the run: nothing may escape a thread of the host's
  // process. A run ended here never got to save or publish, so kest.xml and
  // the served tips stay as they were.
  try {
    static_cast<KestNet*>(argument)->SynchronizationFromServer();
  } catch (const std::bad_alloc&) {
    LogLine("KestNet::SynchronizationFromServer",
            "sync failed: out of memory; kest.xml and the tips stay as they "
            "were");
  } catch (...) {
    LogLine("KestNet::SynchronizationFromServer",
            "sync failed; kest.xml and the tips stay as they were");
  }
  LogLine("KestNet::ThreadProSynchronization", "leave sync thread.");
}

}  // namespace kestnet
