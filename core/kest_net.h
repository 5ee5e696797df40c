// KestNet: the library's core object. It holds the configuration in memory
// (tips, keywords, host texts), the path of kest.xml and the handle of the
// synchronisation thread.
#ifndef KESTNET_CORE_KEST_NET_H
#define KESTNET_CORE_KEST_NET_H

#include <memory>
#include <string>

#include "tips/flat_tip_table.h"
#include "tips/published_tips.h"
#include "tips/tables.h"
#include "platform/platform.h"

namespace kestnet {

class KestNet {
 public:
  // The core object, created (and its configuration loaded) on first use;
  // nullptr when creating it failed. The next call tries again. Called only
  // under the ApiLock.
  static KestNet* Instance();
  // The core object once Instance has made it, else nullptr; takes no lock,
  // for the lookups that run without the ApiLock.
  static KestNet* Existing();

#if KESTNET_TEST_SEAMS
  // Tests only: a core object of its own (not the one of the exports) over
  // the kest.xml at configPath, loaded as Instance loads it.
  static std::unique_ptr<KestNet> CreateForTests(const std::string& configPath);
#endif

  // Loads kest.xml into the tables and host texts; the last step of
  // construction. Returns 0.
  int LoadConfig();

  // Waits for the previous synchronisation thread, starts a new one and
  // returns at once. Returns 0.
  int Synchronization();
  // Body of the synchronisation thread; argument is the KestNet.
  static void ThreadProSynchronization(void* argument);
  // One synchronisation run: 1 when it ran to its end, 0 when it stopped
  // early.
  static int SynchronizationFromServer(KestNet* kestNet);
  // Waits for the last synchronisation thread, if any, and forgets it.
  void WaitForSyncThread();

  // A hold on the tips the exports serve, frozen: the synchronisation
  // thread replaces the table as a whole and never changes a published one.
  // Takes no lock and never waits.
  PublishedTips::Hold ServedTips() const { return PublishedTips::Hold(tips); }
  // Puts table in place of the served tips; a null table serves no tips.
  void PublishTips(std::unique_ptr<const FlatTipTable> table);
  // Freezes table into the served form first.
  void PublishTips(std::shared_ptr<const TipTable> table);

  const KeywordTable& Keywords() const { return keywords; }
  const std::string& Url() const { return url; }
  const std::string& ConfigPath() const { return configPath; }
  const std::string& PidObj() const { return pidObj; }
  const std::string& TidObj() const { return tidObj; }
  const std::string& PidId() const { return pidId; }
  const std::string& Edition() const { return edition; }

  KestNet(const KestNet&) = delete;
  KestNet& operator=(const KestNet&) = delete;
  ~KestNet();

 private:
  explicit KestNet(std::string configFile);

  PublishedTips tips;
  // Written only while the object is built, before any thread starts.
  KeywordTable keywords;
  std::string url;
  std::string configPath;
  std::string pidObj;
  std::string tidObj;
  std::string pidId;
  std::string edition;
  // Touched only under the ApiLock.
  platform::Thread* syncThread = nullptr;
};

// Full path of kest.xml: the host program's folder, with '/' separators,
// then "kest.xml" (UTF-8 on Windows, as platform/ takes paths); "" when the
// host program's name cannot be read.
std::string GetConfigPath();

}  // namespace kestnet

#endif  // KESTNET_CORE_KEST_NET_H
