// The fields phase of a synchronisation run: several tips asked for at
// once, their replies applied in list order.
#ifndef KESTNET_SYNC_TIP_FIELDS_H
#define KESTNET_SYNC_TIP_FIELDS_H

#include "sync/run_requests.h"
#include "sync/sync_run.h"
#include "model/host_settings.h"
#include "model/keyword_table.h"

namespace kestnet {

// Asks for the fields of each tip of run.tids into run.tips and sets
// run.end. Requests are in flight together, but everything but the timing
// is what asking one tip after the other gives: each request has its two
// attempts in a row, the records of a tip come out after those of every
// tip before it, and the stop rules count tips in list order, so the tips
// after a stop are NotAsked whatever came for them. A stopped session ends
// it at once with SyncEnd::Stopped.
void FetchTipFields(const HostSettings& host, const KeywordTable& keywords,
                    RunRequests& requests, SyncRun& run);

}  // namespace kestnet

#endif  // KESTNET_SYNC_TIP_FIELDS_H
