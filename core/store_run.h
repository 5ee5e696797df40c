// Storing a synchronisation run in kest.xml.
#ifndef KESTNET_CORE_STORE_RUN_H
#define KESTNET_CORE_STORE_RUN_H

#include <string>

#include "sync/sync_run.h"

namespace kestnet {

// Applies run to the kest.xml at configPath as the file is now, in one
// short step under the file's lock (KestConfig::Access::Update): loads it,
// stores every fetched tip in list order (all of its fields, keywords or not),
// removes the stale tips, and saves. True when the file was saved; false, with
// the file as it was, when there was nothing to store or it could not be
// locked, loaded or saved (logged by KestConfig). Reads only the run's list,
// tips and stale ids, and releases each tip's fields once stored: the save
// needs the file's tree, not them. Throws std::bad_alloc when memory runs
// out, with the file as it was.
bool StoreRun(const std::string& configPath, SyncRun& run);

}  // namespace kestnet

#endif  // KESTNET_CORE_STORE_RUN_H
