#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <new>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/log_line.h"
#include "text/log_escape.h"
#include "log/logger.h"
#include "log/timestamp.h"
#include "platform/platform.h"
#include "support/held_log_lock.h"
#include "support/temp_folder.h"

namespace kestnet {
namespace {

using testing::HeldLogLock;
using testing::ReadFileBytes;
using testing::TempFolder;

// The record a flush ends its block with when records were dropped, as the
// file holds it.
std::regex DropNote(int dropped) {
  return std::regex(
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3}"
      "\\[kestnet\\] Logger::AppendRecord: log buffer full, "
      "dropped records=" +
      std::to_string(dropped) + "\r\n");
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger = Logger::Instance();
    ASSERT_NE(logger, nullptr);
    logger->ClearForTests();
    logger->SetLogPathForTests(folder.File("kestnet.log"));
  }
  void TearDown() override { logger->ClearForTests(); }

  TempFolder folder;
  Logger* logger = nullptr;
};

TEST(TimestampTest, FormatsFieldsWithTheirPadding) {
  char out[kTimestampBufferSize];
  FormatTimestamp({2026, 5, 3, 9, 4, 5, 12}, out);
  EXPECT_STREQ(out, "2026-05-03 09:04:05:012");
  FormatTimestamp({987, 12, 31, 23, 59, 59, 999}, out);
  EXPECT_STREQ(out, "987-12-31 23:59:59:999");
}

TEST(LogTextTest, ControlBytesAndBackslashesAreEscapedAllElseKept) {
  const struct {
    std::string text;
    std::string logged;
  } cases[] = {
      {"57", "57"},
      {"Caf\xE9 \x80\xFF ~!\"%s", "Caf\xE9 \x80\xFF ~!\"%s"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("\0\x01\x1F\x7F", 4), "\\x00\\x01\\x1F\\x7F"},
      {"C:\\x\\", "C:\\\\x\\\\"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeLogText(c.text), c.logged) << c.text;
  }
}

TEST_F(LogTest, RecordIsTimestampThenMethodAndMessage) {
  LogLine("KestNet::Synchronization", "begin sync");
  LogLine("KestServer::GetRevData", "rev h=0x%02X", 0x9Cu);
  const std::regex record(
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3}"
      "\\[kestnet\\] KestNet::Synchronization: begin sync\n"
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3}"
      "\\[kestnet\\] KestServer::GetRevData: rev h=0x9C\n");
  EXPECT_TRUE(std::regex_match(logger->BufferedTextForTests(), record))
      << logger->BufferedTextForTests();
}

TEST_F(LogTest, LongMessageIsCutToTheLineBufferAndKeepsItsLineEnd) {
  const std::string huge(20000, 'x');
  LogLine("M", "%s", huge.c_str());
  const std::string text = logger->BufferedTextForTests();
  const std::size_t stamp = text.find('[');
  ASSERT_NE(stamp, std::string::npos);
  const std::string line = text.substr(stamp);
  // 0x2C00 bytes hold the line and its terminator.
  EXPECT_EQ(line.size(), 0x2C00u - 1);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.compare(0, 13, "[kestnet] M: "), 0);
}

TEST_F(LogTest, ExactlyTheBufferFitsAndOneByteMoreFlushesFirst) {
  const std::string filler(Logger::kBufferLimit - 16, 'a');
  logger->Append(filler.c_str());
  logger->Append("0123456789abcdef");  // 16 bytes: exactly full
  EXPECT_FALSE(std::filesystem::exists(folder.File("kestnet.log")));
  EXPECT_EQ(logger->BufferedTextForTests().size(), Logger::kBufferLimit);

  logger->Append("x");  // one more: the buffer goes to the file first
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")).size(),
            Logger::kBufferLimit);
  EXPECT_EQ(logger->BufferedTextForTests(), "x");
}

TEST_F(LogTest, SeventeenBytesOnSixteenFreeFlushFirst) {
  const std::string filler(Logger::kBufferLimit - 16, 'a');
  logger->Append(filler.c_str());
  logger->Append("0123456789abcdefg");
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")), filler);
  EXPECT_EQ(logger->BufferedTextForTests(), "0123456789abcdefg");
}

// Room for the timestamp but not for the line after it: the whole record
// goes to the next block, so the file never ends in a bare timestamp.
TEST_F(LogTest, ARecordThatDoesNotFitStartsTheNextBlockWhole) {
  const std::string filler(Logger::kBufferLimit - 30, 'a');
  logger->Append(filler.c_str());
  LogLine("KestNet::Synchronization", "begin sync");
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")), filler);
  const std::regex record(
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3}"
      "\\[kestnet\\] KestNet::Synchronization: begin sync\n");
  EXPECT_TRUE(std::regex_match(logger->BufferedTextForTests(), record))
      << logger->BufferedTextForTests();
}

TEST_F(LogTest, EmptyAndOversizedTextsAreDropped) {
  logger->Append("");
  const std::string tooLong(Logger::kBufferLimit + 1, 'z');
  logger->Append(tooLong.c_str());
  EXPECT_EQ(logger->BufferedTextForTests(), "");
}

TEST_F(LogTest, FlushCreatesThenAppendsWithCrLf) {
  logger->Append("one\n");
  logger->Flush();
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")), "one\r\n");
  logger->Append("two\n");
  logger->Flush();
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")), "one\r\ntwo\r\n");
  EXPECT_EQ(logger->BufferedTextForTests(), "");
}

TEST_F(LogTest, FlushOfAnEmptyBufferTouchesNoFile) {
  logger->Flush();
  EXPECT_FALSE(std::filesystem::exists(folder.File("kestnet.log")));
}

TEST_F(LogTest, UnwritableFileKeepsTheTextForTheNextFlush) {
  logger->SetLogPathForTests(folder.File("missing/kestnet.log"));
  logger->Append("kept\n");
  logger->Flush();
  EXPECT_EQ(logger->BufferedTextForTests(), "kept\n");
  logger->SetLogPathForTests(folder.File("kestnet.log"));
  logger->Flush();
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")), "kept\r\n");
}

// A write that throws (the stand-in allocates a copy of the buffer there)
// must neither escape to the caller nor keep the LogLock: every later flush,
// in this process and in every other one sharing the log, would wait on it
// for ever. The lock is taken through a second handle of the file, from
// another thread; that thread is left behind, waiting, when the lock is
// held.
TEST_F(LogTest, AFlushWhoseWriteThrowsReleasesTheLogLock) {
  logger->SetFlushFaultForTests([] { throw std::bad_alloc(); });
  logger->Append("kept\n");
  EXPECT_NO_THROW(logger->Flush());
  logger->SetFlushFaultForTests(nullptr);
  EXPECT_EQ(logger->BufferedTextForTests(), "kept\n");

  auto taken = std::make_shared<std::promise<bool>>();
  std::future<bool> done = taken->get_future();
  std::thread([taken, path = folder.File("kestnet.log")] {
    platform::AppendFile* second = platform::PrepareAppendFile(path);
    {
      const platform::AppendFileLock lock(second, 30000);
      taken->set_value(lock.Held());
    }
    platform::ReleaseAppendFile(second);
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(40)), std::future_status::ready);
  EXPECT_TRUE(done.get()) << "the LogLock is still held";

  logger->Flush();
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")), "kept\r\n");
}

// Another process holding the LogLock (hung, or stopped in a debugger)
// holds up a flush for kLogLockWaitMilliseconds only; the block stays for
// the next flush, which writes it once the lock is free.
TEST_F(LogTest, AFlushBesideAHeldLogLockKeepsTheBlockForTheNextOne) {
  HeldLogLock held(folder.File("kestnet.log"));
  ASSERT_TRUE(held.Held());
  logger->Append("kept\n");
  logger->Flush();
  EXPECT_TRUE(held.Held());
  EXPECT_EQ(logger->BufferedTextForTests(), "kept\n");
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")), "");

  held.Release();
  logger->Flush();
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")), "kept\r\n");
  EXPECT_EQ(logger->BufferedTextForTests(), "");
}

// Any user could make and hold a mutex of a fixed machine-wide name (on
// POSIX a world-readable lock file in the temp folder), as the log's lock
// once was: held, it no longer keeps the flush from writing.
TEST_F(LogTest, AMutexHeldUnderTheLogsOldMachineWideNameLeavesTheLogWritten) {
  platform::Mutex* squatted =
      platform::CreateMachineMutex("Global\\XXX_LOG_H_XXX_");
  ASSERT_NE(squatted, nullptr);
  std::promise<void> taken;
  std::promise<void> flushed;
  std::thread holder([&] {
    platform::LockMutex(squatted);
    taken.set_value();
    flushed.get_future().wait();
    platform::UnlockMutex(squatted);
  });
  taken.get_future().wait();
  logger->Append("kept\n");
  logger->Flush();
  flushed.set_value();
  holder.join();
  platform::DestroyMutex(squatted);
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")), "kept\r\n");
  EXPECT_EQ(logger->BufferedTextForTests(), "");
}


// the block before it, and counted; the flush that writes the block ends it
// with the count.
TEST_F(LogTest,
       RecordsThatFindTheBufferFullBesideAHeldLockAreDroppedAndCounted) {
  const std::string filler(Logger::kBufferLimit - 16, 'a');
  {
    HeldLogLock held(folder.File("kestnet.log"));
    ASSERT_TRUE(held.Held());
    logger->Append(filler.c_str());
    logger->Append("0123456789abcdefg");  // 17 bytes: flushes, in vain
    logger->Append("0123456789abcdefg");
    EXPECT_TRUE(held.Held());
    EXPECT_EQ(logger->BufferedTextForTests(), filler);
  }
  logger->Append("x");  // fits
  logger->Flush();
  const std::string file = ReadFileBytes(folder.File("kestnet.log"));
  ASSERT_GT(file.size(), filler.size() + 1);
  EXPECT_EQ(file.substr(0, filler.size() + 1), filler + "x");
  EXPECT_TRUE(std::regex_match(file.substr(filler.size() + 1), DropNote(2)))
      << file.substr(filler.size() + 1);
  EXPECT_EQ(logger->BufferedTextForTests(), "");
}

// A host's thread inside the exports never flushes: what does not fit is
// dropped, and the file is not touched. Outside the scope the same thread
// flushes again.
TEST_F(LogTest, AnAppendOnlyThreadDropsWhatDoesNotFitAndNeverFlushes) {
  const std::string filler(Logger::kBufferLimit - 16, 'a');
  logger->Append(filler.c_str());
  {
    const Logger::AppendOnly appendOnly;
    { const Logger::AppendOnly nested; }
    logger->Append("0123456789abcdefg");
    LogLine("KestNetGetTidsA", "tid out of range, tid=%s", "x");
  }
  EXPECT_FALSE(std::filesystem::exists(folder.File("kestnet.log")));
  EXPECT_EQ(logger->BufferedTextForTests(), filler);

  logger->Append("0123456789abcdefg");
  const std::string file = ReadFileBytes(folder.File("kestnet.log"));
  ASSERT_GT(file.size(), filler.size());
  EXPECT_EQ(file.substr(0, filler.size()), filler);
  EXPECT_TRUE(std::regex_match(file.substr(filler.size()), DropNote(2)))
      << file.substr(filler.size());
  EXPECT_EQ(logger->BufferedTextForTests(), "0123456789abcdefg");
}

// The buffer is not held while the file is written: a record appended by
// another thread meanwhile goes in at once, behind the block, and is
// written by the next flush.
std::atomic<bool> appendedDuringTheWrite{false};

TEST_F(LogTest, ARecordAppendedWhileTheFileIsWrittenGoesInBehindTheBlock) {
  appendedDuringTheWrite = false;
  logger->SetFlushFaultForTests([] {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> appended = done->get_future();
    std::thread([done] {
      Logger::Instance()->Append("during\n");
      done->set_value();
    }).detach();
    appendedDuringTheWrite = appended.wait_for(std::chrono::seconds(10)) ==
                             std::future_status::ready;
  });
  logger->Append("before\n");
  logger->Flush();
  logger->SetFlushFaultForTests(nullptr);
  EXPECT_TRUE(appendedDuringTheWrite) << "the append waited for the write";
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")), "before\r\n");
  EXPECT_EQ(logger->BufferedTextForTests(), "during\n");
  logger->Flush();
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")), "before\r\nduring\r\n");
}

TEST_F(LogTest, RecordsFromManyThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) LogLine("T", "thread=%d i=%d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();

  const std::string text = logger->BufferedTextForTests();
  const std::regex record(
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3}"
      "\\[kestnet\\] T: thread=(\\d) i=(\\d+)\n");
  std::set<std::pair<int, int>> seen;
  auto begin = std::sregex_iterator(text.begin(), text.end(), record);
  std::size_t covered = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(static_cast<std::size_t>(it->position()), covered);
    covered += static_cast<std::size_t>(it->length());
    seen.insert({std::stoi((*it)[1]), std::stoi((*it)[2])});
  }
  EXPECT_EQ(covered, text.size());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
}

}  // namespace
}  // namespace kestnet
