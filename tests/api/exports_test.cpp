#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/api_lock.h"
#include "api/export_fixture.h"
#include "support/held_log_lock.h"
#include "model/published_tips.h"

namespace kestnet {
namespace {

using testing::ExportTest;
using testing::HeldLogLock;
constexpr char kUntouched = '\xCC';

std::vector<std::string> Slots(const std::vector<char>& data, uint32_t count) {
  std::vector<std::string> ids;
  for (uint32_t i = 0; i < count; ++i) ids.emplace_back(&data[i * 50]);
  return ids;
}

TEST_F(ExportTest, NullCountTouchesNothing) {
  std::vector<char> data(150, kUntouched);
  EXPECT_EQ(KestNetGetTidsA(data.data(), nullptr), 0);
  EXPECT_EQ(data, std::vector<char>(150, kUntouched));
}

TEST_F(ExportTest, NoTipsGiveCountZero) {
  std::vector<char> data(100, kUntouched);
  uint32_t count = 2;
  EXPECT_EQ(KestNetGetTidsA(data.data(), &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(data, std::vector<char>(100, kUntouched));
}

TEST_F(ExportTest, CapacityRuleOfTheTipList) {
  Publish({{"a", Fields({{1, "x"}})}, {"b", Fields({{1, "y"}})},
           {"c", Fields({{1, "z"}})}});
  std::vector<char> data(150, kUntouched);

  uint32_t count = 2;  // too small: only the count comes back
  KestNetGetTidsA(data.data(), &count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(data, std::vector<char>(150, kUntouched));

  count = 3;  // null buffer: a size query
  KestNetGetTidsA(nullptr, &count);
  EXPECT_EQ(count, 3u);

  KestNetGetTidsA(data.data(), &count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Slots(data, 3), (std::vector<std::string>{"a", "b", "c"}));
  // Bytes of a slot after its terminator stay as they were.
  EXPECT_EQ(data[2], kUntouched);
  EXPECT_EQ(data[149], kUntouched);
}

TEST_F(ExportTest, TipIdsComeInAscendingByteOrder) {
  TipTable table;
  for (const char* tid : {"9", "abc", "B", "10", "ab", "\xE9"}) {
    table[tid] = Fields({{1, "v"}});
  }
  Publish(table);
  uint32_t count = 6;
  std::vector<char> data(300);
  KestNetGetTidsA(data.data(), &count);
  EXPECT_EQ(Slots(data, count),
            (std::vector<std::string>{"10", "9", "B", "ab", "abc", "\xE9"}));
}

TEST_F(ExportTest, TipIdOfFiftyCharactersLeavesItsSlotEmptyAndIsLogged) {
  const std::string fits(49, 'a');
  // Tip ids come from the server and kest.xml: a line end in one is
  // escaped in the record.
  const std::string tooLong = std::string(48, 'b') + "\r\n";
  Publish({{fits, Fields({{1, "v"}})},
           {tooLong, Fields({{1, "v"}})},
           {"c", Fields({{1, "v"}})}});
  uint32_t count = 3;
  std::vector<char> data(150, kUntouched);
  KestNetGetTidsA(data.data(), &count);
  EXPECT_EQ(Slots(data, 3), (std::vector<std::string>{fits, "", "c"}));
  const std::string log = Logger::Instance()->BufferedTextForTests();
  EXPECT_NE(log.find("[kestnet] KestNetGetTidsA: tid out of range, tid=" +
                     std::string(48, 'b') + "\\r\\n\n"),
            std::string::npos)
      << log;
}

TEST_F(ExportTest, ValueCapacityRule) {
  Publish({{"57", Fields({{1, "Welcome"}, {2, ""}})}});
  std::vector<char> value(16, kUntouched);

  uint32_t length = 7;  // exact fit: the value and its terminator
  KestNetGetA("57", 1, value.data(), &length);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(std::string(value.data()), "Welcome");
  EXPECT_EQ(value[8], kUntouched);

  std::fill(value.begin(), value.end(), kUntouched);
  length = 6;  // one less: nothing written, the length reported
  KestNetGetA("57", 1, value.data(), &length);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(value, std::vector<char>(16, kUntouched));

  length = 0;  // null buffer: a size query
  KestNetGetA("57", 1, nullptr, &length);
  EXPECT_EQ(length, 7u);
}

TEST_F(ExportTest, AbsentTipOrFieldReadsAsAnEmptyValue) {
  Publish({{"57", Fields({{1, "Welcome"}})}});
  const struct {
    const char* tid;
    uint32_t keyword;
  } cases[] = {{"58", 1}, {"57", 2}, {"57 ", 1}, {"5", 1}, {"", 1}};
  for (const auto& c : cases) {
    char value[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    uint32_t length = 3;
    KestNetGetA(c.tid, c.keyword, value, &length);
    EXPECT_EQ(length, 0u) << c.tid;
    EXPECT_EQ(value[0], '\0') << c.tid;
    EXPECT_EQ(value[1], kUntouched) << c.tid;
  }
}

TEST_F(ExportTest, NullArgumentsDoNothing) {
  uint32_t length = 5;
  char value[8] = "keep";
  EXPECT_EQ(KestNetGetA(nullptr, 1, value, &length), 0);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(KestNetGetA("57", 1, value, nullptr), 0);
  EXPECT_STREQ(value, "keep");
}

TEST_F(ExportTest, CleanupMayBeCalledAgainAndExportsKeepWorking) {
  Publish({{"57", Fields({{1, "Welcome"}})}});
  EXPECT_EQ(KestNetCleanup(), 0);
  EXPECT_EQ(KestNetCleanup(), 0);
  uint32_t count = 0;
  KestNetGetTidsA(nullptr, &count);
  EXPECT_EQ(count, 1u);
}

// Several readers race a publisher that replaces the table thousands of
// times: each lookup sees one whole table, never a mix or a freed one
// (ASan and TSan run this too).
TEST_F(ExportTest, ReadersSeeWholeTablesWhileTablesArePublished) {
  const TipTable first = {{"a", Fields({{1, "one"}})}, {"b", Fields({{1, "one"}})}};
  const TipTable second = {{"c", Fields({{1, "two"}})}, {"d", Fields({{1, "two"}})}};
  Publish(first);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  auto read = [&] {
    int reads = 0;
    while (!stop || reads < 100) {
      char value[8];
      uint32_t length = sizeof value - 1;
      KestNetGetA("a", 1, value, &length);
      if (length != 0 && std::string(value) != "one") ++failures;
      std::vector<char> data(100);
      uint32_t count = 2;
      KestNetGetTidsA(data.data(), &count);
      const auto ids = Slots(data, 2);
      if (count != 2 || (ids != std::vector<std::string>{"a", "b"} &&
                         ids != std::vector<std::string>{"c", "d"})) {
        ++failures;
      }
      ++reads;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(read);
  for (int i = 0; i < 5000; ++i) Publish(i % 2 ? first : second);
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failures, 0);
}

// The lookups take no lock once the core object exists: they answer while
// another thread holds the ApiLock, as KestNetCleanup does while it waits
// for a running synchronisation.
TEST_F(ExportTest, LookupsAnswerWhileTheApiLockIsHeld) {
  Publish({{"57", Fields({{1, "Welcome"}})}});
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    platform::LockMutex(ApiLock());
    held = true;
    while (!release) std::this_thread::yield();
    platform::UnlockMutex(ApiLock());
  });
  while (!held) std::this_thread::yield();
  char value[8];
  uint32_t length = sizeof value - 1;
  KestNetGetA("57", 1, value, &length);
  uint32_t count = 0;
  KestNetGetTidsA(nullptr, &count);
  KestNetWChar wide[8];
  uint32_t wideLength = 7;
  const KestNetWChar tid[] = {'5', '7', 0};
  KestNetGetW(tid, 1, wide, &wideLength);
  release = true;
  holder.join();
  EXPECT_EQ(std::string(value), "Welcome");
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(wideLength, 7u);
}

// A lookup that logs ("tid out of range") while another process holds the
// LogLock returns while it is still held; its record waits in the buffer,
// or is dropped when the buffer is full, and KestNetCleanup writes what was
// kept once the lock is free.
TEST_F(ExportTest, ALookupThatLogsNeverWaitsForAHeldLogLock) {
  const std::string tooLong(50, 'b');
  Publish({{tooLong, Fields({{1, "v"}})}});
  Logger* logger = Logger::Instance();
  std::vector<char> data(50);
  uint32_t count = 1;
  {
    HeldLogLock held(folder.File("kestnet.log"));
    ASSERT_TRUE(held.Held());
    KestNetGetTidsA(data.data(), &count);  // its record fits
    const std::string kept = logger->BufferedTextForTests();
    EXPECT_NE(kept.find("tid out of range, tid=" + tooLong), std::string::npos);
    // Room for less than a record: the next ones would flush first.
    logger->Append(
        std::string(Logger::kBufferLimit - kept.size() - 40, 'a').c_str());
    KestNetGetTidsA(data.data(), &count);
    KestNetGetTidsA(data.data(), &count);
    EXPECT_TRUE(held.Held()) << "a lookup waited for the LogLock";
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(logger->BufferedTextForTests().size(), Logger::kBufferLimit - 40);
  }
  KestNetCleanup();
  const std::string file = testing::ReadFileBytes(folder.File("kestnet.log"));
  EXPECT_EQ(file.find("tid out of range"), file.rfind("tid out of range"));
  EXPECT_NE(file.find("[kestnet] Logger::AppendRecord: log buffer full, "
                      "dropped records=2\r\n"),
            std::string::npos);
  EXPECT_EQ(logger->BufferedTextForTests(), "");
}

// Nor does it write the file when the lock is free: the flush is the
// synchronisation thread's or KestNetCleanup's.
TEST_F(ExportTest, ALookupThatFindsTheLogBufferFullDropsItsRecord) {
  Publish({{std::string(50, 'b'), Fields({{1, "v"}})}});
  const std::string filler(Logger::kBufferLimit - 40, 'a');
  Logger::Instance()->Append(filler.c_str());
  std::vector<char> data(50);
  uint32_t count = 1;
  KestNetGetTidsA(data.data(), &count);
  EXPECT_FALSE(std::filesystem::exists(folder.File("kestnet.log")));
  EXPECT_EQ(Logger::Instance()->BufferedTextForTests(), filler);
}

// More readers than hazard slots: with every slot held (by holds on a
// table of the test's own; the slots are the process's), the lookups of
// many threads all finish, each from one whole table, while tables are
// published.
TEST_F(ExportTest, LookupsBeyondTheHazardSlotsAllFinish) {
  const TipTable first = {{"a", Fields({{1, "one"}})}};
  const TipTable second = {{"a", Fields({{1, "two"}})}};
  Publish(first);
  PublishedTips other;
  std::vector<std::unique_ptr<PublishedTips::Hold>> slots;
  for (std::size_t i = 0; i < PublishedTips::kSlotCount; ++i) {
    slots.push_back(std::make_unique<PublishedTips::Hold>(other));
  }
  constexpr int kReaders = 16;
  std::atomic<int> finished{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      const KestNetWChar wideTid[] = {'a', 0};
      for (int i = 0; i < 2000; ++i) {
        char value[8];
        uint32_t length = sizeof value - 1;
        KestNetGetA("a", 1, value, &length);
        const std::string got(value, length == 3 ? 3 : 0);
        if (got != "one" && got != "two") ++failures;
        KestNetWChar wide[8];
        uint32_t wideLength = 7;
        KestNetGetW(wideTid, 1, wide, &wideLength);
        if (wideLength != 3) ++failures;
      }
      ++finished;
    });
  }
  for (int i = 0; i < 200 && finished < kReaders; ++i) {
    Publish(i % 2 ? first : second);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (finished < kReaders && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(finished, kReaders) << "lookups waited for a hazard slot";
  slots.clear();  // lets a reader that waits for a slot go on, to be joined
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace kestnet
