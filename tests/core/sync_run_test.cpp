// A synchronisation run of a core object of the test's own, over a kest.xml
// in a fresh folder and a tip server on 127.0.0.1: kest.xml is loaded,
// changed and saved in one short step at the end of the run, and a run
// that fails on the way changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "config/kest_config.h"
#include "core/kest_net.h"
#include "e2e/saved_kest_xml.h"
#include "log/logger.h"
#include "platform/platform.h"
#include "support/temp_folder.h"
#include "support/tip_server_process.h"
#include "support/sync_runs.h"
#include "sync/fetch_session.h"
#include "sync/sync_seams.h"

namespace kestnet {
namespace {

using tests::SavedKestXml;
using tests::SavedTip;

const char kTips[] = R"({"pid_obj": "list", "tid_obj": "fields",
  "products": {"1001": {"tips": {
    "1": {"title": "t1", "body": "b1"},
    "2": {"title": "t2", "body": "b2"},
    "3": {"title": "t3", "body": "b3"}}}}})";

std::string Keywords() {
  return std::string(tests::kTitleKeyword) + tests::kBodyKeyword;
}

std::string StoredTip(const std::string& id) {
  return SavedTip(id, {{"title", "Old"}, {"body", "Old"}});
}

// The served tips as "id:title" texts.
std::vector<std::string> Served(const KestNet& core) {
  return tests::Titles(*core.ServedTips());
}

class SyncRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeTransport();
    Logger::Instance()->ClearForTests();
  }
  void TearDown() override {
    KestConfig::SetWriteFaultForTests(nullptr);
    Logger::Instance()->ClearForTests();
  }

  std::unique_ptr<KestNet> Start(const std::string& script,
                                 const std::string& storedTips) {
    EXPECT_TRUE(server.Start(script, kTips));
    stored = SavedKestXml(server.BaseUrl(), Keywords(), storedTips);
    testing::WriteFileBytes(Path(), stored);
    return KestNet::CreateForTests(Path());
  }
  std::string Path() const { return folder.File("kest.xml"); }
  std::string File() const { return testing::ReadFileBytes(Path()); }

  testing::TempFolder folder;
  tests::TipServerProcess server;
  std::string stored;
};

// Another program (an editor, an installer, a second host) changes
// kest.xml while the run fetches: the run stores its tips in the file as it
// is when the run ends, so the edit stays.
TEST_F(SyncRunTest, AnEditMadeDuringARunSurvivesIt) {
  std::unique_ptr<KestNet> core =
      Start(R"([{"path": "/fields", "delay": 0.3}])", StoredTip("9"));
  std::thread run([&core] { core->FetchAndApplySyncRun(); });
  // Edit once the run is past its list and fetching fields.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.RequestLog().size() < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const char kLinkKeyword[] = "\t<KEYWORD id=\"3\" name=\"link\"/>\r\n";
  testing::WriteFileBytes(
      Path(), SavedKestXml(server.BaseUrl(), Keywords() + kLinkKeyword,
                           StoredTip("9")));
  run.join();
  EXPECT_EQ(File(),
            SavedKestXml(server.BaseUrl(), Keywords() + kLinkKeyword,
                         SavedTip("1", {{"title", "t1"}, {"body", "b1"}}) +
                             SavedTip("2", {{"title", "t2"}, {"body", "b2"}}) +
                             SavedTip("3", {{"title", "t3"}, {"body", "b3"}})));
  EXPECT_EQ(Served(*core), (std::vector<std::string>{"1:t1", "2:t2", "3:t3"}));
}

// Memory that runs out in the middle of storing a run (a 32-bit host with
// a large reply): the run ends at the thread's boundary, says so, and
// leaves kest.xml and the served tips as they were.
TEST_F(SyncRunTest, ARunThatFailsChangesNeitherTheFileNorTheServedTips) {
  std::unique_ptr<KestNet> core = Start("", StoredTip("1") + StoredTip("9"));
  static int writes;
  writes = 0;
  KestConfig::SetWriteFaultForTests([] {
    if (++writes == 2) throw std::bad_alloc();
  });
  core->DoSyncRun();
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(File(), stored);
  EXPECT_EQ(Served(*core), (std::vector<std::string>{"1:Old", "9:Old"}));
  EXPECT_NE(Logger::Instance()->BufferedTextForTests().find(
                "[kestnet] KestNet::SynchronizationFromServer: sync failed: "
                "out of memory; kest.xml and the tips stay as they were"),
            std::string::npos);
}

// Another host saving into the same folder holds the file's lock: the run
// waits for it and then stores its tips; a holder that never lets go makes
// the run's save fail cleanly after the bound, with the file as it was.
TEST_F(SyncRunTest, ARunWaitsForAnotherSaveOfTheSameFile) {
  for (const int holdMs : {300, 0}) {
    SCOPED_TRACE(holdMs == 0 ? "never released" : "released");
    Logger::Instance()->ClearForTests();
    std::unique_ptr<KestNet> core = Start("", StoredTip("1"));
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread holder([&] {
      platform::FileLock* lock =
          platform::AcquireFileLock(Path(), KestConfig::kUpdateLockWaitMs);
      held = lock != nullptr;
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
      while (!done &&
             (holdMs == 0 || std::chrono::steady_clock::now() < until)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      platform::ReleaseFileLock(lock);
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    core->FetchAndApplySyncRun();
    done = true;
    holder.join();
    const std::string log = Logger::Instance()->BufferedTextForTests();
    if (holdMs > 0) {
      EXPECT_NE(File(), stored);
      EXPECT_EQ(log.find("locked by another process"), std::string::npos);
    } else {
      EXPECT_EQ(File(), stored);
      EXPECT_NE(log.find("KestConfig::KestConfig: xml locked by another "
                         "process. xml=" +
                         Path()),
                std::string::npos);
      EXPECT_NE(
          log.find("KestConfig::~KestConfig: save xml failed. xml=" + Path()),
          std::string::npos);
    }
    // The host gets the tips either way; the next run stores them again.
    EXPECT_EQ(Served(*core),
              (std::vector<std::string>{"1:t1", "2:t2", "3:t3"}));
    server.Stop();
  }
}

}  // namespace
}  // namespace kestnet
