// KestNet: the library's core object. It holds the configuration in memory
// (tips, keywords, host texts), the path of kest.xml and the sync worker.
#ifndef KESTNET_CORE_KEST_NET_H
#define KESTNET_CORE_KEST_NET_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/user_copy.h"
#include "model/flat_tip_table.h"
#include "model/host_settings.h"
#include "model/keyword_table.h"
#include "model/published_tips.h"
#include "platform/platform.h"
#include "sync/stop_flag.h"

namespace kestnet {

struct SyncRun;

class KestNet {
 public:
  // The core object, created (and its configuration loaded) on first use;
  // never nullptr. Throws std::bad_alloc when memory runs out, leaving none
  // made: the next call tries again. Called only under the ApiLock.
  static KestNet* Instance();
  // The core object once Instance has made it, else nullptr; takes no lock,
  // for the lookups that run without the ApiLock.
  static KestNet* Existing();

#if KESTNET_TEST_SEAMS
  // Tests only: a core object of its own (not the one of the exports) over
  // the kest.xml at configPath, loaded as Instance loads it.
  static std::unique_ptr<KestNet> CreateForTests(const std::string& configPath);
#endif

  // Asks for a sync run and returns at once (KestNetSynchronization). The
  // sync worker, one thread started by the first call, runs it; while a run
  // goes on, asks for one more run after it instead, so that the calls made
  // during a run come to one run begun after them (sync_worker.cpp). libcurl
  // must be set up (InitializeTransport). Starts nothing once
  // StopSyncRuns was called. Throws std::bad_alloc, with no run asked, when
  // the worker cannot be started; the next call tries again.
  void AskForSyncRun();
  // One sync run as the worker runs it, with its records ("enter sync
  // thread.", "leave sync thread.") and its boundary: an exception ends the
  // run there, with a record, and changes nothing.
  void DoSyncRun() noexcept;
  // The run itself: fetches what the server has (sync/), then applies it
  // (ApplySyncRun). True when the tip-id list arrived and the run applied
  // what it found, false when it changed nothing.
  bool FetchAndApplySyncRun();
  // Waits for the running sync run and the one asked for after it, if any.
  void WaitForSyncRuns();
  // WaitForSyncRuns within milliseconds: false when a run still goes on
  // then. Once the runs are stopped (StopSyncRuns), it also releases the
  // worker, which ends then, within the same time.
  bool WaitForSyncRunsWithin(std::uint32_t milliseconds);
  // Asks the running sync run to stop at once (its transfers abort, it
  // applies nothing) and no other to start, for good: the library is going
  // away. Never waits for a run; takes the run lock only to wake the worker.
  void StopSyncRuns() noexcept;

  // A hold on the tips the exports serve, frozen: the sync worker replaces
  // the table as a whole and never changes a published one.
  // Takes no lock and never waits.
  PublishedTips::Hold ServedTips() const { return PublishedTips::Hold(tips_); }
  // Puts table in place of the served tips (an empty table for nullptr).
  void PublishTips(std::unique_ptr<const FlatTipTable> table) noexcept;

  const KeywordTable& Keywords() const { return keywords_; }
  const HostSettings& Host() const { return host_; }
  const std::string& ConfigPath() const { return configPath_; }

  KestNet(const KestNet&) = delete;
  KestNet& operator=(const KestNet&) = delete;
  // Waits for the object's runs and ends its worker (only a test's own
  // object is ever destroyed).
  ~KestNet();

 private:
  // Throws std::bad_alloc when memory, the run lock or its condition cannot
  // be had.
  explicit KestNet(std::string configFile);
  // Loads kest.xml into the tables and host settings (load_config.cpp); the
  // last step of construction.
  void LoadConfig();
  // Stores run in kest.xml and publishes its table (apply_run.cpp).
  bool ApplySyncRun(SyncRun& run);
  // Stores run in the kest.xml it belongs to: the user's copy when it is
  // current, else the installed file, and when the host's folder refuses
  // that save for want of rights, the copy started anew from it. True when
  // a file was saved (apply_run.cpp).
  bool StoreSyncRun(SyncRun& run);
  // Has the log written beside the user's copy from now on, once.
  void LogInUserFolder();
  // Marks a run as started and wakes the worker, starting it first if need
  // be (runLock_ held).
  void StartRunLocked();
  // The worker's thread: argument is the KestNet.
  static void SyncWorker(void* argument);
  // The worker's loop: waits for a run, does it, and the one asked for
  // meanwhile, until the runs are stopped.
  void WorkOnRuns();
  // Waits for the runs until deadline (none: without a limit); false when
  // one still goes on then (runLock_ held).
  bool WaitForRunsLocked(
      std::optional<std::chrono::steady_clock::time_point> deadline);

  PublishedTips tips_;
  // Written only while the object is built, before any thread starts.
  KeywordTable keywords_;
  HostSettings host_;
  std::string configPath_;
  // Where the user's copy of kest.xml and the log go when the host's
  // folder refuses writes; set by the load.
  UserCopyPaths userCopy_;
  // The log is written beside the copy; from the load on, only the worker
  // sets it.
  bool logInUserFolder_ = false;

  // The runs' state, guarded by runLock_ (sync_worker.cpp); runChanged_
  // wakes the worker for a run and the waiters at a run's end.
  const platform::UniqueMutex runLock_;
  const platform::UniqueCondition runChanged_;
  platform::Thread* worker_ = nullptr;  // started by the first run
  bool running_ = false;     // from a run's "create sync thread" to its end
  bool runPending_ = false;  // one more run asked during it
  // Read by the run's transfers on the worker.
  StopFlag stopping_{false};
};

// Full path of kest.xml: the host program's folder, with '/' separators,
// then "kest.xml" (UTF-8 on Windows, as platform/ takes paths); "" when the
// host program's name cannot be read.
std::string GetConfigPath();

#if KESTNET_TEST_SEAMS
// Tests only: folder (with '/' separators and one at the end) in place of
// the host program's for GetConfigPath; called before the first export, it
// chooses the kest.xml of the exports' core object.
void UseHostFolderForTests(const std::string& folder);
#endif

}  // namespace kestnet

#endif  // KESTNET_CORE_KEST_NET_H
