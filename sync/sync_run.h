// One synchronisation run as a function of its inputs: the host settings,
// the keyword table and the served table go in; what the server sent, tip
// by tip, and the table to serve next come out. Nothing here touches
// kest.xml or the served tips: applying a run is the caller's step.
#ifndef KESTNET_SYNC_SYNCHRONIZATION_H
#define KESTNET_SYNC_SYNCHRONIZATION_H

#include <string>
#include <vector>

#include "sync/stop_flag.h"
#include "model/flat_tip_table.h"
#include "model/host_settings.h"
#include "model/keyword_table.h"

namespace kestnet {

// What came of one listed tip.
enum class TipOutcome {
  Fetched,    // its fields arrived
  NoReply,    // neither attempt gave a reply
  OverLimit,  // its reply, or the run's tips so far, passed a limit
  NotAsked,   // the run stopped before asking for it
};

struct FetchedTip {
  TipOutcome outcome = TipOutcome::NotAsked;
  FieldList fields;  // what the server sent, when Fetched
};

// Why a run ended.
enum class SyncEnd {
  Unable,           // no url, product id or keywords: nothing was asked
  NoTipIds,         // the tip-id list did not arrive
  EmptyTipIds,      // the list arrived without an id
  TipIdsOverLimit,  // the list held more ids than a run takes
  Completed,        // every listed tip was asked for
  NoAnswer,         // several tips in a row got no answer: the rest not asked
  OutOfTime,        // the run passed its time limit: the rest not asked
  Stopped,          // the caller asked it to stop: nothing to apply
};

struct SyncRun {
  SyncEnd end = SyncEnd::Unable;
  std::vector<std::string> tids;  // the tip-id list, in reply order
  std::vector<FetchedTip> tips;   // tips[i] is what came of tids[i]
  // The tips to serve next: every fetched tip (the last fetch of an id
  // wins) and, for a listed tip that was not fetched, the served one.
  // Empty when the run leaves the served tips as they are.
  FlatTipTable next;
  // Served tips that the list no longer holds, in the served order.
  std::vector<std::string> stale;

  // True when the run has something to apply: a list arrived and the next
  // table is not empty. A run without tips changes nothing.
  bool HasTips() const { return !next.Empty(); }
};

// Runs one synchronisation against host's server: the tip-id list, then
// the fields of the listed tips, several in flight at once and applied in
// list order, every request tried at most twice in a row, stopping early by
// the rules of the limits (sync/limits.h). Logs its records under
// KestNet::SynchronizationFromServer. Once stop (when given) is set, the
// run's transfers end at once and it returns SyncEnd::Stopped with nothing
// to apply, logging nothing of what the stop cut short.
SyncRun Synchronize(const HostSettings& host, const KeywordTable& keywords,
                    const FlatTipTable& served, const StopFlag* stop = nullptr);

}  // namespace kestnet

#endif  // KESTNET_SYNC_SYNCHRONIZATION_H
