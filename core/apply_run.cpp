// KestNet::ApplySyncRun: what a sync run found, stored in kest.xml and
// published, in that order and in one short step at the run's end.
#include <algorithm>
#include <memory>
#include <utility>

#include "config/kest_config.h"
#include "core/kest_net.h"
#include "core/user_copy.h"
#include "log/logger.h"
#include "sync/sync_run.h"

namespace kestnet {

namespace {

bool Fetched(const FetchedTip& tip) {
  return tip.outcome == TipOutcome::Fetched;
}

// Applies run to the kest.xml at configPath as the file is now, under the
// file's lock (KestConfig::Access::Update): loads it, stores every fetched
// tip in list order (all of its fields, keywords or not), removes the stale
// tips, and saves. True when the file was saved; false, with the file as it
// was, when it could not be locked, loaded or saved (logged by KestConfig),
// unless refused says what to do with a tree whose save was refused for
// want of rights, and that succeeds. Throws std::bad_alloc when memory runs
// out, with the file as it was. Each tip's fields are released once
// stored, so the run does not hold them beside the tree and its saved text.
template <typename Refused>
bool StoreInConfig(const std::string& configPath, SyncRun& run,
                   Refused refused) {
  // Under the file's lock from the load to the save, so that another host
  // saving into the same folder meanwhile does not lose its change or ours.
  KestConfig config(configPath, KestConfig::Access::Update);
  for (std::size_t i = 0; i < run.tids.size(); ++i) {
    if (Fetched(run.tips[i])) {
      config.WriteFields(run.tids[i], run.tips[i].fields);
      FieldList().swap(run.tips[i].fields);
    }
  }
  for (const std::string& tid : run.stale) config.RemoveTid(tid);
  return config.Save() || refused(config);
}

}  // namespace

bool KestNet::StoreSyncRun(SyncRun& run) {
  // A run that fetched nothing and drops nothing leaves the file unread.
  if (run.stale.empty() &&
      std::none_of(run.tips.begin(), run.tips.end(), Fetched)) {
    return false;
  }
  if (UserCopyIsCurrent(userCopy_, configPath_)) {
    LogInUserFolder();
    return StoreInConfig(userCopy_.configPath, run,
                         [](KestConfig&) { return false; });
  }
  // The installed file, and where its folder refuses this user's writes,
  // the tree the run made of it saved as the user's copy (which the fields
  // released into the tree need): a folder that was only busy or full is
  // tried again by the next run.
  return StoreInConfig(configPath_, run, [this](KestConfig& config) {
    if (userCopy_.folder.empty() || !HostFolderRefusesWrites(configPath_) ||
        !SaveAsUserCopy(config, userCopy_, configPath_)) {
      return false;
    }
    LogInUserFolder();
    return true;
  });
}

void KestNet::LogInUserFolder() {
  if (logInUserFolder_) return;
  Logger::Instance()->UseFolder(userCopy_.folder);
  logInUserFolder_ = true;
}

bool KestNet::ApplySyncRun(SyncRun& run) {
  // Everything that can run out of memory comes before the publication, so
  // a run that fails changes neither kest.xml nor the served tips.
  auto next = std::make_unique<const FlatTipTable>(std::move(run.next));
  // kest.xml is loaded only now, so an edit made to it while the run was
  // fetching is kept. A failed save still publishes: the host gets the new
  // tips, and the next run stores them again.
  StoreSyncRun(run);
  PublishTips(std::move(next));
  return true;
}

}  // namespace kestnet
