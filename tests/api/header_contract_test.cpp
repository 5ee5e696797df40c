// What include/kestnet.h promises, checked through the six exports alone,
// over a kest.xml in a fresh folder and a tip server on 127.0.0.1: every
// function returns 0; a null buffer is a size query and a capacity too
// small writes nothing; KestNetSynchronization returns at once, also during
// a run, where it asks for one more run; KestNetCleanup waits for the
// running run and the one asked for, and writes the log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/kest_net.h"
#include "e2e/saved_kest_xml.h"
#include "kestnet.h"
#include "log/logger.h"
#include "support/temp_folder.h"
#include "support/tip_server_process.h"

namespace kestnet {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUntouched = 'x';

const char kTips[] = R"({"pid_obj": "list", "tid_obj": "fields",
  "products": {"1001": {"tips": {"57": {"title": "Welcome", "body": "b"}}}}})";

// The exports' core object is made once per process, so one fixture for the
// whole program: the folder and server outlive every test.
class HeaderContract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new testing::TempFolder;
    server = new tests::TipServerProcess;
    // The first run's fields come after a second and say "First"; a later
    // run's say "Second" at once.
    ASSERT_TRUE(server->Start(
        R"([{"path": "/fields", "times": 1, "delay": 1.0, "reply": "framed",
             "text": "title=First*body=b"},
            {"path": "/fields", "reply": "framed",
             "text": "title=Second*body=b"}])",
        kTips));
    testing::WriteFileBytes(
        folder->File("kest.xml"),
        tests::SavedKestXml(
            server->BaseUrl(),
            std::string(tests::kTitleKeyword) + tests::kBodyKeyword,
            tests::SavedTip("57", {{"title", "Stored"}, {"body", "Stored"}})));
    UseHostFolderForTests(folder->File(""));
    Logger::Instance()->SetLogPathForTests(folder->File("kestnet.log"));
  }
  static void TearDownTestSuite() {
    KestNetCleanup();
    delete server;
    delete folder;
  }

  static std::string Title() {
    char value[16] = {};
    uint32_t length = sizeof value - 1;
    EXPECT_EQ(KestNetGetA("57", 1, value, &length), 0);
    return value;
  }

  static std::size_t Requests(const std::string& prefix) {
    std::size_t found = 0;
    for (const std::string& target : server->RequestLog()) {
      if (target.rfind(prefix, 0) == 0) ++found;
    }
    return found;
  }

  static testing::TempFolder* folder;
  static tests::TipServerProcess* server;
};

testing::TempFolder* HeaderContract::folder = nullptr;
tests::TipServerProcess* HeaderContract::server = nullptr;

// The lookups' in/out rule, for each of the four: a null buffer gives the
// size, a capacity one short gives it and writes nothing, an exact one
// writes the text; each call returns 0.
TEST_F(HeaderContract, NullBuffersGiveTheSizesAndSmallOnesGetNothing) {
  static const KestNetWChar wideTid[] = {'5', '7', 0};
  struct Lookup {
    const char* name;
    uint32_t size;  // the size it reports: tips, or the title's length
    // Calls the export with capacity *inOut, into a buffer when given;
    // true when the buffer was left as it was.
    int32_t (*call)(bool buffer, uint32_t* inOut, bool* untouched);
  };
  const Lookup lookups[] = {
      {"KestNetGetTidsA", 1,
       [](bool buffer, uint32_t* count, bool* untouched) {
         std::vector<char> data(KESTNET_TID_SLOT, kUntouched);
         const int32_t r =
             KestNetGetTidsA(buffer ? data.data() : nullptr, count);
         *untouched = data[0] == kUntouched;
         return r;
       }},
      {"KestNetGetTidsW", 1,
       [](bool buffer, uint32_t* count, bool* untouched) {
         std::vector<KestNetWChar> data(KESTNET_TID_SLOT, kUntouched);
         const int32_t r =
             KestNetGetTidsW(buffer ? data.data() : nullptr, count);
         *untouched = data[0] == kUntouched;
         return r;
       }},
      {"KestNetGetA", 6,
       [](bool buffer, uint32_t* length, bool* untouched) {
         std::vector<char> value(16, kUntouched);
         const int32_t r =
             KestNetGetA("57", 1, buffer ? value.data() : nullptr, length);
         *untouched = value[0] == kUntouched;
         return r;
       }},
      {"KestNetGetW", 6,
       [](bool buffer, uint32_t* length, bool* untouched) {
         std::vector<KestNetWChar> value(16, kUntouched);
         const int32_t r =
             KestNetGetW(wideTid, 1, buffer ? value.data() : nullptr, length);
         *untouched = value[0] == kUntouched;
         return r;
       }},
  };
  for (const Lookup& lookup : lookups) {
    SCOPED_TRACE(lookup.name);
    bool untouched = false;
    uint32_t size = 0;
    EXPECT_EQ(lookup.call(false, &size, &untouched), 0);
    EXPECT_EQ(size, lookup.size);
    size = lookup.size - 1;
    EXPECT_EQ(lookup.call(true, &size, &untouched), 0);
    EXPECT_EQ(size, lookup.size);
    EXPECT_TRUE(untouched);
    size = lookup.size;
    EXPECT_EQ(lookup.call(true, &size, &untouched), 0);
    EXPECT_EQ(size, lookup.size);
    EXPECT_FALSE(untouched);
    // Null out-parameters are no fault either.
    EXPECT_EQ(lookup.call(true, nullptr, &untouched), 0);
  }
}

// Three calls: the first starts a run, which the server holds; the two
// made during it return before it ends and come to one more run, which
// KestNetCleanup waits for, with the log written.
TEST_F(HeaderContract, CallsDuringARunReturnAtOnceAndCleanupWaitsForTheNext) {
  ASSERT_EQ(Title(), "Stored");
  EXPECT_EQ(KestNetSynchronization(), 0);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Requests("/fields?") == 0) {
    ASSERT_LT(Clock::now(), deadline) << "no fields request";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(KestNetSynchronization(), 0);
  EXPECT_EQ(KestNetSynchronization(), 0);
  // Both returned while the first run still waited for its reply.
  EXPECT_EQ(Title(), "Stored");
  EXPECT_EQ(Requests("/list?"), 1u);

  EXPECT_EQ(KestNetCleanup(), 0);
  EXPECT_EQ(Title(), "Second");
  EXPECT_EQ(Requests("/list?"), 2u);
  const std::string log = testing::ReadFileBytes(folder->File("kestnet.log"));
  EXPECT_NE(log.find("sync running: one more run after it"), std::string::npos)
      << log;
  EXPECT_EQ(Logger::Instance()->BufferedTextForTests(), "");
}

}  // namespace
}  // namespace kestnet
