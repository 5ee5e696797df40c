// KestNet: the library's core object. It holds the configuration in memory
// (tips, keywords, host texts), the path of kest.xml and the handle of the
// synchronisation thread.
#ifndef KESTNET_CORE_KEST_NET_H
#define KESTNET_CORE_KEST_NET_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "sync/stop_flag.h"
#include "model/flat_tip_table.h"
#include "model/host_settings.h"
#include "model/published_tips.h"
#include "model/keyword_table.h"

namespace kestnet {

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

  // Starts a synchronisation thread and returns at once; while a run is
  // going, asks for one more run after it instead, so that the calls made
  // during a run come to one run begun after them (sync_thread.cpp). libcurl
  // must be set up (InitializeTransport). Starts nothing once
  // StopSynchronization was called.
  void Synchronization();
  // Body of the synchronisation thread; argument is the KestNet. After its
  // run it starts the run asked for meanwhile, if any, on a thread of its
  // own.
  static void ThreadProSynchronization(void* argument);
  // One synchronisation run (sync_run.cpp): true when the tip-id list
  // arrived and the run applied what it found, false when it changed
  // nothing.
  bool SynchronizationFromServer();
  // Waits for the running synchronisation and the one asked for after it,
  // if any, and releases their threads.
  void WaitForSyncThread();
  // Asks the running synchronisation to stop at once (its transfers abort,
  // it applies nothing) and no other to start, for good: the library is
  // going away. Takes no lock and never waits.
  void StopSynchronization() noexcept;
  // WaitForSyncThread within milliseconds: false when a run still goes on
  // then (its thread stays held).
  bool WaitForSyncThreadWithin(std::uint32_t milliseconds);

  // A hold on the tips the exports serve, frozen: the synchronisation
  // thread replaces the table as a whole and never changes a published one.
  // Takes no lock and never waits.
  PublishedTips::Hold ServedTips() const { return PublishedTips::Hold(tips); }
  // Puts table in place of the served tips (an empty table for nullptr).
  void PublishTips(std::unique_ptr<const FlatTipTable> table) noexcept;

  const KeywordTable& Keywords() const { return keywords; }
  const HostSettings& Host() const { return host; }
  const std::string& ConfigPath() const { return configPath; }

  KestNet(const KestNet&) = delete;
  KestNet& operator=(const KestNet&) = delete;
  // Waits for the object's runs (only a test's own object is ever
  // destroyed).
  ~KestNet();

 private:
  explicit KestNet(std::string configFile);
  // Loads kest.xml into the tables and host settings (load_config.cpp); the
  // last step of construction.
  void LoadConfig();
  // Starts a run's thread (runLock held).
  void StartRunLocked();
  // The end of a run's thread: starts the run asked for meanwhile, if any.
  void EndRun();
  // Waits for the runs until deadline (none: without a limit); false when
  // one still goes on then.
  bool WaitForRuns(
      std::optional<std::chrono::steady_clock::time_point> deadline);

  PublishedTips tips;
  // Written only while the object is built, before any thread starts.
  KeywordTable keywords;
  HostSettings host;
  std::string configPath;

  // The synchronisation threads, guarded by runLock (sync_thread.cpp). A
  // run's thread is released by whoever waits for it under the ApiLock
  // (KestNetSynchronization, KestNetCleanup, the library's end); the thread
  // itself only hands over to the next run.
  platform::Mutex* const runLock;
  platform::Thread* syncThread = nullptr;  // the running run's, or the last
  platform::Thread* handedOver = nullptr;  // ended after starting the next
  platform::Thread* waitedFor = nullptr;   // a waiter joins it: no hand-over
  bool running = false;                    // a run goes on
  bool runAsked = false;                   // one more after it
  // Read by the run's transfers on the synchronisation thread.
  StopFlag stopping{false};
};

// Full path of kest.xml: the host program's folder, with '/' separators,
// then "kest.xml" (UTF-8 on Windows, as platform/ takes paths); "" when the
// host program's name cannot be read.
std::string GetConfigPath();

}  // namespace kestnet

#endif  // KESTNET_CORE_KEST_NET_H
