// The sync worker of a core object of the test's own, against
// a tip server on 127.0.0.1 that holds its first fields reply: a call made
// during a run returns at once and asks for one more run; the calls made
// during a run come to one run, begun after the last of them; a run asked
// to stop ends at once and changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/kest_net.h"
#include "e2e/saved_kest_xml.h"
#include "log/logger.h"
#include "support/temp_folder.h"
#include "support/tip_server_process.h"
#include "sync/fetch_session.h"
#include "sync/sync_seams.h"

namespace kestnet {
namespace {

using Clock = std::chrono::steady_clock;

const char kTips[] = R"({"pid_obj": "list", "tid_obj": "fields",
  "products": {"1001": {"tips": {"1": {"title": "t1", "body": "b1"}}}}})";

std::string Keywords() {
  return std::string(tests::kTitleKeyword) + tests::kBodyKeyword;
}

// The served title of tip 1, or "" when it is not served.
std::string ServedTitle(const KestNet& core) {
  const PublishedTips::Hold tips = core.ServedTips();
  for (std::size_t i = 0; i < tips->Size(); ++i) {
    if (tips->TipId(i) == "1") return std::string(tips->Value(i, 1));
  }
  return "";
}

// How many records of the log buffer end with message.
int Logged(const std::string& message) {
  const std::string text = Logger::Instance()->BufferedTextForTests();
  int count = 0;
  for (std::size_t at = text.find(message); at != std::string::npos;
       at = text.find(message, at + 1)) {
    const std::size_t end = at + message.size();
    if (end == text.size() || text[end] == '\r' || text[end] == '\n') ++count;
  }
  return count;
}

std::size_t ListRequests(const std::vector<std::string>& requests) {
  std::size_t lists = 0;
  for (const std::string& target : requests) {
    if (target.rfind("/list?", 0) == 0) ++lists;
  }
  return lists;
}

class SyncWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeTransport();
    Logger::Instance()->ClearForTests();
  }
  void TearDown() override { Logger::Instance()->ClearForTests(); }

  std::unique_ptr<KestNet> Start(const std::string& script) {
    EXPECT_TRUE(server.Start(script, kTips));
    stored = tests::SavedKestXml(
        server.BaseUrl(), Keywords(),
        tests::SavedTip("1", {{"title", "Old"}, {"body", "Old"}}));
    testing::WriteFileBytes(folder.File("kest.xml"), stored);
    return KestNet::CreateForTests(folder.File("kest.xml"));
  }

  // Waits (a bounded time) until the server was asked for fields: the run
  // is past its list and held by the server.
  void WaitForFieldsRequest() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      for (const std::string& target : server.RequestLog()) {
        if (target.rfind("/fields?", 0) == 0) return;
      }
      ASSERT_LT(Clock::now(), deadline) << "no fields request";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  testing::TempFolder folder;
  tests::TipServerProcess server;
  std::string stored;
};

TEST_F(SyncWorkerTest, ACallDuringARunReturnsAtOnceAndComesToOneMoreRun) {
  // The first run's fields come after a second and say "First"; a later
  // run's say "Second" at once.
  std::unique_ptr<KestNet> core = Start(
      R"([{"path": "/fields", "times": 1, "delay": 1.0, "reply": "framed",
           "text": "title=First*body=b"},
          {"path": "/fields", "reply": "framed",
           "text": "title=Second*body=b"}])");
  core->AskForSyncRun();
  WaitForFieldsRequest();
  const auto called = Clock::now();
  core->AskForSyncRun();
  const auto took = Clock::now() - called;
  // The running run had not ended when the second call returned.
  EXPECT_EQ(Logged("leave sync thread."), 0);
  core->AskForSyncRun();
  EXPECT_EQ(Logged("leave sync thread."), 0);
  std::cout
      << "a call during a run took "
      << std::chrono::duration_cast<std::chrono::microseconds>(took).count()
      << " us\n";

  core->WaitForSyncRuns();
  EXPECT_EQ(ServedTitle(*core), "Second");
  EXPECT_EQ(ListRequests(server.RequestLog()), 2u);
  EXPECT_EQ(Logged("KestNet::Synchronization: begin sync"), 3);
  EXPECT_EQ(Logged("KestNet::Synchronization: sync running: one more run "
                   "after it"),
            2);
  EXPECT_EQ(Logged("KestNet::Synchronization: create sync thread"), 2);
  EXPECT_EQ(Logged("KestNet::ThreadProSynchronization: leave sync thread."), 2);
  EXPECT_NE(testing::ReadFileBytes(folder.File("kest.xml")).find("Second"),
            std::string::npos);
}

// The worker waits between runs and wakes for each one asked after the
// last ended; a wait with no run asked returns at once.
TEST_F(SyncWorkerTest, EachRunAskedAfterTheLastEndedIsDone) {
  std::unique_ptr<KestNet> core = Start("");
  core->WaitForSyncRuns();
  for (int round = 1; round <= 3; ++round) {
    core->AskForSyncRun();
    core->WaitForSyncRuns();
    EXPECT_EQ(ListRequests(server.RequestLog()), std::size_t(round));
    EXPECT_EQ(ServedTitle(*core), "t1");
  }
  EXPECT_EQ(Logged("KestNet::ThreadProSynchronization: enter sync thread."),
            3);
  EXPECT_EQ(Logged("KestNet::Synchronization: sync running: one more run "
                   "after it"),
            0);
}

// The library going away: the run's transfer, which the server would hold
// for twenty seconds, ends at once; the run applies nothing, says so, and
// no run starts after it.
TEST_F(SyncWorkerTest, ARunAskedToStopEndsAtOnceAndChangesNothing) {
  std::unique_ptr<KestNet> core =
      Start(R"([{"path": "/fields", "reply": "hang", "seconds": 20}])");
  core->AskForSyncRun();
  WaitForFieldsRequest();
  core->StopSyncRuns();
  EXPECT_TRUE(core->WaitForSyncRunsWithin(5000));
  EXPECT_EQ(Logged("KestNet::SynchronizationFromServer: sync stopped: the "
                   "library is being unloaded; kest.xml and the tips stay as "
                   "they were"),
            1);
  EXPECT_EQ(Logged("curl_easy_perform() failed"), 0);
  EXPECT_EQ(ServedTitle(*core), "Old");
  EXPECT_EQ(testing::ReadFileBytes(folder.File("kest.xml")), stored);
  core->AskForSyncRun();
  core->WaitForSyncRuns();
  EXPECT_EQ(Logged("KestNet::Synchronization: create sync thread"), 1);
  EXPECT_EQ(ListRequests(server.RequestLog()), 1u);
}

}  // namespace
}  // namespace kestnet
