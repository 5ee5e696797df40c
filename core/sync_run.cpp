// KestNet::SynchronizationFromServer: one run, in three steps of its own:
// fetch what the server has (sync/), store it in kest.xml, publish it.
#include <memory>
#include <utility>

#include "core/kest_net.h"
#include "core/store_run.h"
#include "log/log_line.h"
#include "log/record_methods.h"
#include "sync/sync_run.h"

namespace kestnet {

bool KestNet::SynchronizationFromServer() {
  SyncRun run;
  {
    // The served table stays put meanwhile: only this thread publishes.
    const PublishedTips::Hold served = ServedTips();
    run = Synchronize(host, keywords, *served, &stopping);
  }
  if (run.end == SyncEnd::Stopped) {
    LogLine(record::kSyncRun,
            "sync stopped: the library is being unloaded; kest.xml and the "
            "tips stay as they were");
    return false;
  }
  if (!run.HasTips()) return false;
  // Everything that can run out of memory comes before the publication, so
  // a run that fails changes neither kest.xml nor the served tips.
  auto next = std::make_unique<const FlatTipTable>(std::move(run.next));
  // kest.xml is loaded only now, so an edit made to it while the run was
  // fetching is kept. A failed save still publishes: the host gets the new
  // tips, and the next run stores them again.
  StoreRun(configPath, run);
  PublishTips(std::move(next));
  return true;
}

}  // namespace kestnet
