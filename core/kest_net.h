// KestNet: the library's core object. It holds the configuration in memory
// (tips, keywords, host texts), the path of kest.xml and the handle of the
// synchronisation thread.
#ifndef KESTNET_CORE_KEST_NET_H
#define KESTNET_CORE_KEST_NET_H

#include <memory>
#include <string>

#include "platform/platform.h"
#include "tips/flat_tip_table.h"
#include "tips/host_settings.h"
#include "tips/published_tips.h"
#include "tips/tables.h"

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

  // Waits for the previous synchronisation thread, starts a new one and
  // returns at once (sync_thread.cpp).
  void Synchronization();
  // Body of the synchronisation thread; argument is the KestNet.
  static void ThreadProSynchronization(void* argument);
  // One synchronisation run (sync_run.cpp): true when the tip-id list
  // arrived and the run applied what it found, false when it changed
  // nothing.
  bool SynchronizationFromServer();
  // Waits for the last synchronisation thread, if any, and forgets it.
  void WaitForSyncThread();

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
  ~KestNet();

 private:
  explicit KestNet(std::string configFile);
  // Loads kest.xml into the tables and host settings (load_config.cpp); the
  // last step of construction.
  void LoadConfig();

  PublishedTips tips;
  // Written only while the object is built, before any thread starts.
  KeywordTable keywords;
  HostSettings host;
  std::string configPath;
  // Touched only under the ApiLock.
  platform::Thread* syncThread = nullptr;
};

// Full path of kest.xml: the host program's folder, with '/' separators,
// then "kest.xml" (UTF-8 on Windows, as platform/ takes paths); "" when the
// host program's name cannot be read.
std::string GetConfigPath();

}  // namespace kestnet

#endif  // KESTNET_CORE_KEST_NET_H
