#include "api/lifetime.h"

#include "api/api_lock.h"
#include "log/logger.h"
#include "platform/platform.h"
#include "sync/fetch_session.h"

namespace kestnet {

KestNet* CoreForExport() {
  // Before the core object, whose threads and memory must never outlive
  // the library's code. No run can go on before libcurl's set-up, so the
  // end arranged here only writes the log.
  static const bool firstUse = (platform::KeepLibraryLoaded(),
                                platform::RunAtUnload(&FlushLogAtEnd), true);
  static_cast<void>(firstUse);
  return KestNet::Instance();
}

void InitializeTransportForExport() {
  static const bool initialized = (InitializeTransport(),
                                   platform::RunAtUnload(&LibraryEnd), true);
  static_cast<void>(initialized);
}

void FlushLogAtEnd() noexcept { Logger::Instance()->Flush(); }

void LibraryEnd() noexcept {
  if (platform::kOthersEndedAtUnload) {
    // The system has ended every other thread, the run's too, wherever they
    // were: nothing is left to stop or wait for, and any lock they held
    // stays held. The flush waits a bounded time for its own locks and
    // allocates nothing.
    Logger::Instance()->Flush();
    return;
  }
  KestNet* const kestNet = KestNet::Existing();
  // First, without a lock: a KestNetCleanup that holds the ApiLock while it
  // waits for the run then returns soon.
  if (kestNet != nullptr) kestNet->StopSyncRuns();
  RunLocked([kestNet] {
    if (kestNet != nullptr) kestNet->WaitForSyncRunsWithin(kStopWaitAtEndMs);
    Logger::Instance()->Flush();
  });
}

}  // namespace kestnet
