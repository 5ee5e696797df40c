// Failure injection over a host's whole life with the library: the Nth
// allocation fails, for N = 1 up to every allocation the life makes,
// across the load of kest.xml, a synchronisation run against a tip server
// on 127.0.0.1, its save of kest.xml, the clean-up and the library's end.
// Each step runs in the frame the exports run in. After each life:
//
// - nothing crashed (a throw out of a noexcept frame ends the program);
// - nothing leaked: no memory (LeakSanitizer, in the asan preset), no open
//   file (Linux), and kest.xml's lock is free;
// - kest.xml is the old file or the new one, whole, and what the host was
//   served and what the log says follow what the file holds;
// - the next life, with memory to spare, loads, syncs and saves.
//
// KESTNET_TORTURE=all runs every N (./dev torture); otherwise the first N
// and a sample of the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "api/api_lock.h"
#include "api/lifetime.h"
#include "core/kest_net.h"
#include "e2e/saved_kest_xml.h"
#include "log/logger.h"
#include "platform/platform.h"
#include "support/temp_folder.h"
#include "support/tip_server_process.h"
#include "support/sync_runs.h"
#include "sync/fetch_session.h"
#include "torture/failing_allocator.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kestnet {
namespace {

using tests::SavedKestXml;
using tests::SavedTip;
using tests::AllocationFailed;
using tests::ArmAllocations;
using tests::DisarmAllocations;
using tests::PauseAllocations;
using tests::ResumeAllocations;

// A small catalogue: the run stores three tips and removes one.
const char kTips[] = R"({"pid_obj": "list", "tid_obj": "fields",
  "products": {"1001": {"tips": {
    "1": {"title": "t1", "body": "b1"},
    "2": {"title": "t2", "body": "b2"},
    "3": {"title": "t3", "body": "b3"}}}}})";

const std::vector<std::string> kOldTips = {"1:Old", "9:Old"};
const std::vector<std::string> kNewTips = {"1:t1", "2:t2", "3:t3"};

// The record of a run that changed nothing.
const char kNothingChanged[] = "kest.xml and the tips stay as they were";

std::string Keywords() {
  return std::string(tests::kTitleKeyword) + tests::kBodyKeyword;
}

std::string OldTip(const std::string& id) {
  return SavedTip(id, {{"title", "Old"}, {"body", "Old"}});
}

std::vector<std::string> Served(const KestNet& core) {
  return tests::Titles(*core.ServedTips());
}

// The files this process holds open; -1 where the system does not list
// them.
long OpenFiles() {
#if defined(__linux__)
  std::error_code error;
  long count = 0;
  for (std::filesystem::directory_iterator at("/proc/self/fd", error), end;
       !error && at != end; at.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
#else
  return -1;
#endif
}

// True when memory is leaked now: LeakSanitizer's report is on stderr.
bool LeaksNow() {
#if defined(__SANITIZE_ADDRESS__)
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

// What one life saw, taken while no allocation fails.
struct Life {
  bool loaded = false;
  std::vector<std::string> servedAfterLoad;
  std::vector<std::string> servedAfterRun;
  std::string log;  // what the life wrote to kestnet.log and its buffer
};

class Torture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeTransport();
    Logger::Instance()->SetLogPathForTests(folder.File("kestnet.log"));
    Logger::Instance()->ClearForTests();
    ASSERT_TRUE(server.Start("", kTips));
    old = SavedKestXml(server.BaseUrl(), Keywords(), OldTip("1") + OldTip("9"));
    testing::WriteFileBytes(Path(), old);
  }
  void TearDown() override { Logger::Instance()->ClearForTests(); }

  std::string Path() const { return folder.File("kest.xml"); }
  std::string File() const { return testing::ReadFileBytes(Path()); }

  // A host's life, each step in the exports' frame: its first call loads
  // kest.xml, KestNetSynchronization starts a run, KestNetCleanup waits for
  // it and writes the log, and the library's end stops and waits as
  // LibraryEnd does before the object goes.
  Life Live() {
    Observe([&] {
      // Left by a save whose process is gone: the save's sweep removes it,
      // after the rename.
      testing::WriteFileBytes(Path() + ".tmp.2147483600.0", "cut short");
    });
    Life life;
    std::unique_ptr<KestNet> core;
    RunLocked([&] { core = KestNet::CreateForTests(Path()); });
    if (core != nullptr) {
      Observe([&] {
        life.loaded = true;
        life.servedAfterLoad = Served(*core);
      });
      RunLocked([&] { core->AskForSyncRun(); });
      RunLocked([&] {
        core->WaitForSyncRuns();
        Logger::Instance()->Flush();
      });
      Observe([&] { life.servedAfterRun = Served(*core); });
      core->StopSyncRuns();
      RunLocked([&] {
        core->WaitForSyncRunsWithin(kStopWaitAtEndMs);
        Logger::Instance()->Flush();
      });
      core.reset();
    }
    PauseAllocations();
    life.log = testing::ReadFileBytes(folder.File("kestnet.log")) +
               Logger::Instance()->BufferedTextForTests();
    Logger::Instance()->ClearForTests();
    std::filesystem::remove(folder.File("kestnet.log"));
    ResumeAllocations();
    return life;
  }

  // Runs look with no allocation failing or counted.
  template <typename Look>
  static void Observe(Look&& look) {
    PauseAllocations();
    look();
    ResumeAllocations();
  }

  // The checks after a life in which allocation failAt failed; false, with
  // the failures reported, when one does not hold.
  bool Holds(std::uint64_t failAt, const Life& life, long filesBefore) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " failed");
    const std::string file = File();
    const bool isOld = file == old;
    const bool isNew = file == saved;
    EXPECT_TRUE(isOld || isNew) << "kest.xml:\n" << file;
    EXPECT_TRUE(platform::FileLockGuard(Path(), 0).Held())
        << "kest.xml's lock is still held";
    if (filesBefore >= 0) {
      EXPECT_EQ(OpenFiles(), filesBefore) << "a file was left open";
    }
    EXPECT_FALSE(LeaksNow()) << "memory leaked (report above)";
    const bool saidNothingChanged =
        life.log.find(kNothingChanged) != std::string::npos;
    if (isNew) {
      EXPECT_FALSE(saidNothingChanged) << life.log;
      if (life.loaded) EXPECT_EQ(life.servedAfterRun, kNewTips) << life.log;
    }
    if (saidNothingChanged) {
      EXPECT_TRUE(isOld);
      EXPECT_EQ(life.servedAfterRun, life.servedAfterLoad) << life.log;
    }
    // The next life, with memory to spare, works, from the old file.
    testing::WriteFileBytes(Path(), old);
    const Life next = Live();
    EXPECT_EQ(next.servedAfterRun, kNewTips) << next.log;
    EXPECT_EQ(File(), saved);
    testing::WriteFileBytes(Path(), old);
    return !HasFailure();
  }

  testing::TempFolder folder;
  tests::TipServerProcess server;
  std::string old;    // kest.xml before a life
  std::string saved;  // kest.xml after a life that went well
};

TEST_F(Torture, EveryAllocationOfAHostsLifeMayFail) {
  // A life with memory to spare: what it allocates and saves.
  ArmAllocations(0);
  const Life reference = Live();
  const std::uint64_t total = DisarmAllocations();
  saved = File();
  ASSERT_EQ(reference.servedAfterRun, kNewTips) << reference.log;
  ASSERT_EQ(saved, SavedKestXml(server.BaseUrl(), Keywords(),
                                SavedTip("1", {{"title", "t1"}, {"body", "b1"}}) +
                                    SavedTip("2", {{"title", "t2"}, {"body", "b2"}}) +
                                    SavedTip("3", {{"title", "t3"}, {"body", "b3"}})));
  testing::WriteFileBytes(Path(), old);
  ASSERT_GT(total, 0u);

  const char* mode = std::getenv("KESTNET_TORTURE");
  const bool all = mode != nullptr && std::string(mode) == "all";
  // The short pass: the first allocations, where the load begins, then
  // about 60 spread over the rest.
  const std::uint64_t first = 40;
  const std::uint64_t stride = all ? 1 : (total / 60 > 1 ? total / 60 : 1);
  std::cout << "a life allocates " << total << " times; failing "
            << (all ? "each" : "a sample") << std::endl;
  std::uint64_t tried = 0;
  // A life's count varies a little with the timing of its transfers: the
  // pass goes on until a life no longer reaches the chosen allocation.
  for (std::uint64_t failAt = 1;; failAt += failAt < first ? 1 : stride) {
    const long filesBefore = OpenFiles();
    ArmAllocations(failAt);
    const Life life = Live();
    DisarmAllocations();
    const bool reached = AllocationFailed();
    ++tried;
    if (!Holds(failAt, life, filesBefore)) return;
    if (!reached && failAt > total) break;
    if (all && tried % 200 == 0) {
      std::cout << "  " << failAt << " of about " << total << std::endl;
    }
  }
  std::cout << tried << " lives, each with one allocation failing"
            << std::endl;
}

}  // namespace
}  // namespace kestnet
