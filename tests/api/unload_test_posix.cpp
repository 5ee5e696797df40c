// The library unloaded by its host (dlclose) while a run goes on, and
// loaded and unloaded again and again: once used, it stays mapped, so a
// thread of its own never returns into unmapped code, and a host that
// loads it again gets the same copy. unload_host_posix is the host; its
// name lookup lasts until it says so, as a slow resolver's would, and the
// tip server it reaches listens on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "e2e/saved_kest_xml.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/tip_server_process.h"

namespace kestnet {
namespace {

const char kTips[] = R"({"pid_obj": "list", "tid_obj": "fields",
  "products": {"1001": {"tips": {"1": {"title": "Fresh", "body": "b"}}}}})";

// The host program copied into a fresh folder, where it finds its kest.xml.
class UnloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = folder.File("unload_host_posix");
    std::filesystem::copy_file(KESTNET_UNLOAD_HOST, host);
  }

  // A kest.xml whose server is the tip server, reached through the name
  // whose lookup the host holds.
  void WriteConfig() {
    ASSERT_TRUE(server.Start("", kTips));
    std::string url = server.BaseUrl();
    const std::string loopback = "127.0.0.1";
    url.replace(url.find(loopback), loopback.size(),
                "kestnet-slow-lookup.test");
    testing::WriteFileBytes(
        folder.File("kest.xml"),
        tests::SavedKestXml(url, tests::kTitleKeyword,
                            tests::SavedTip("1", {{"title", "Old"}})));
  }

  tests::ProcessResult Run(const std::vector<std::string>& arguments) {
    return tests::RunProcess(host, arguments, folder.Path().string(), 90);
  }

  testing::TempFolder folder;
  tests::TipServerProcess server;
  std::string host;
};

// A dlclose while the run's name lookup lasts returns, and the host lives
// on past the lookup's end: the run finishes in the library, still mapped,
// and saves its tips.
TEST_F(UnloadTest, AHostThatUnloadsDuringARunLivesPastIt) {
  WriteConfig();
  const tests::ProcessResult run = Run({"during-run", KESTNET_LIBRARY_PATH});
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("unloaded\nlived past the run\n"),
            std::string::npos)
      << run.output;
}

// A host that exits while the run's lookup lasts is held once, for the
// library's end's bound (5 s), not once for each time the end was arranged.
TEST_F(UnloadTest, AnExitDuringARunWaitsOnceForTheRun) {
  WriteConfig();
  const auto started = std::chrono::steady_clock::now();
  const tests::ProcessResult run =
      Run({"exit-during-run", KESTNET_LIBRARY_PATH});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("exiting\n"), std::string::npos);
  // A bound, not a speed: one wait of 5 s and the process's start and end;
  // two waits would take 10 s.
  EXPECT_LT(
      std::chrono::duration_cast<std::chrono::milliseconds>(took).count(),
      9000);
}

// Rounds of dlopen, a sync, clean-up and dlclose keep no file descriptor:
// the host gets the same copy each time.
TEST_F(UnloadTest, LoadAndUnloadCyclesKeepNoDescriptor) {
  const tests::ProcessResult run = Run({"cycles", KESTNET_LIBRARY_PATH, "30"});
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
  int afterFirst = -1;
  int afterLast = -1;
  ASSERT_EQ(std::sscanf(run.output.c_str(),
                        "descriptors after the first round %d, after the "
                        "last %d",
                        &afterFirst, &afterLast),
            2)
      << run.output;
  EXPECT_EQ(afterLast, afterFirst);
}

}  // namespace
}  // namespace kestnet
