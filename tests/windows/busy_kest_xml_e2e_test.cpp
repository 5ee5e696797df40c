// End to end under Wine: a synchronisation saves kest.xml while another
// program holds it open without delete sharing, as editors, backup tools
// and virus scanners do. This test program is that other program; kesthost
// runs in a process of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/host_folder.h"
#include "e2e/log_messages.h"
#include "e2e/saved_kest_xml.h"
#include "platform/win32/wide_path.h"
#include "support/tip_server_process.h"

namespace kestnet::tests {
namespace {

std::string Xml(const std::string& url, const std::string& tips) {
  return SavedKestXml(url, std::string(kTitleKeyword) + kBodyKeyword, tips);
}

class BusyKestXml : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Ready());
    ASSERT_TRUE(server.Start("", kTwoTipsJson));
    stored = Xml(server.BaseUrl(),
                 SavedTip("50", {{"title", "Stale"}, {"body", "Gone"}}));
    host.WriteConfig(stored);
  }

  // kest.xml opened as an editor opens it: reading and writing shared,
  // deleting (and so replacing) not.
  HANDLE Hold() const {
    return CreateFileW(platform::WidePath(host.File("kest.xml")).c_str(),
                       GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  bool TemporaryLeft() const {
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(host.Path(), error)) {
      if (entry.path().filename().string().rfind("kest.xml.tmp.", 0) == 0) {
        return true;
      }
    }
    return false;
  }

  // kesthost sync; its output after the synchronisation.
  std::string Sync() const {
    const ProcessResult run = host.RunHost({"sync", "--keywords", "1,2"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const std::size_t after = run.output.find("== after\n");
    return after == std::string::npos ? run.output
                                      : run.output.substr(after + 9);
  }

  bool SaveFailed() const {
    return Logged(host.Log(), "KestConfig::~KestConfig: save xml failed. xml=" +
                                  host.File("kest.xml"));
  }

  HostFolder host;
  TipServerProcess server;
  std::string stored;
};

const char kServed[] =
    "tips: 2\n"
    "tip ids (ANSI): 57 58\n"
    "tip ids (UTF-16): 57 58\n"
    "tip 57\n  1: Welcome\n  2: Press F1\n"
    "tip 58\n  1: Update ready\n  2: Restart now\n";

TEST_F(BusyKestXml, ASaveWaitsForAProgramThatLetsGoSoon) {
  const HANDLE held = Hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Let go a quarter of a second after the save began (its temporary file
  // is there), well within the second that a save waits.
  std::atomic<bool> ended{false};
  std::thread holder([&] {
    while (!ended && !TemporaryLeft()) Sleep(5);
    Sleep(250);
    CloseHandle(held);
  });
  const std::string served = Sync();
  ended = true;
  holder.join();
  EXPECT_EQ(served, kServed);
  EXPECT_EQ(host.Config(),
            Xml(server.BaseUrl(),
                SavedTip("57", {{"title", "Welcome"}, {"body", "Press F1"}}) +
                    SavedTip("58", {{"title", "Update ready"},
                                    {"body", "Restart now"}})));
  EXPECT_FALSE(SaveFailed()) << host.Log();
  EXPECT_FALSE(TemporaryLeft());
}

TEST_F(BusyKestXml, ASaveGivesUpCleanlyOnAProgramThatHoldsOn) {
  const HANDLE held = Hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string served = Sync();
  CloseHandle(held);
  // The run's tips are served all the same; the file stays as it was.
  EXPECT_EQ(served, kServed);
  EXPECT_EQ(host.Config(), stored);
  EXPECT_TRUE(SaveFailed()) << host.Log();
  EXPECT_FALSE(TemporaryLeft());
}

}  // namespace
}  // namespace kestnet::tests
