#include "core/store_run.h"

#include <algorithm>

#include "config/kest_config.h"

namespace kestnet {

namespace {

bool Fetched(const FetchedTip& tip) {
  return tip.outcome == TipOutcome::Fetched;
}

}  // namespace

bool StoreRun(const std::string& configPath, SyncRun& run) {
  // A run that fetched nothing and drops nothing leaves the file unread.
  if (run.stale.empty() &&
      std::none_of(run.tips.begin(), run.tips.end(), Fetched)) {
    return false;
  }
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
  return config.Save();
}

}  // namespace kestnet
