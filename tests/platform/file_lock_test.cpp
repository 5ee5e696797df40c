// The lock of one file among the threads that save it, on both builds: a
// second taker waits until the holder lets go, and a holder that never lets
// go makes the waiter fail after about its bound. A holder that dies is
// checked per system, with a process (posix_files_test.cpp,
// tests/windows/win32_platform_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/temp_folder.h"

namespace kestnet::platform {
namespace {

using testing::TempFolder;

// Waits, for ten seconds at the most, until flag is set.
bool WaitFor(const std::atomic<bool>& flag) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return flag;
}

TEST(FileLockTest, ASecondTakerWaitsUntilTheHolderLetsGo) {
  TempFolder folder;
  const std::string path = folder.File("kest.xml");
  std::atomic<bool> tried{false};
  std::atomic<bool> held{false};
  std::atomic<bool> lettingGo{false};
  std::thread holder([&] {
    const FileLockGuard guard(path, 0);
    held = guard.Held();
    tried = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lettingGo = true;
  });
  ASSERT_TRUE(WaitFor(tried));
  ASSERT_TRUE(held);
  FileLock* second = AcquireFileLock(path, 10000);
  EXPECT_NE(second, nullptr);
  EXPECT_TRUE(lettingGo) << "taken while the holder still held it";
  ReleaseFileLock(second);
  holder.join();
}

TEST(FileLockTest, AHolderThatNeverLetsGoMakesTheWaiterFailAfterItsBound) {
  TempFolder folder;
  const std::string path = folder.File("kest.xml");
  std::atomic<bool> tried{false};
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  std::thread holder([&] {
    FileLock* lock = AcquireFileLock(path, 0);
    held = lock != nullptr;
    tried = true;
    WaitFor(done);
    ReleaseFileLock(lock);
  });
  ASSERT_TRUE(WaitFor(tried));
  ASSERT_TRUE(held);
  for (const std::uint32_t bound : {0u, 300u}) {
    SCOPED_TRACE(std::to_string(bound) + " ms");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AcquireFileLock(path, bound), nullptr);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // About the bound: the system's timers may end a wait a tick early.
    EXPECT_GE(waited.count(), bound * 9 / 10);
    EXPECT_LT(waited.count(), bound + 5000);
  }
  // Another file's lock is free all the while.
  FileLock* other = AcquireFileLock(folder.File("other.xml"), 0);
  EXPECT_NE(other, nullptr);
  ReleaseFileLock(other);
  done = true;
  holder.join();
  FileLock* after = AcquireFileLock(path, 0);
  EXPECT_NE(after, nullptr);
  ReleaseFileLock(after);
}

TEST(FileLockTest, ANullLockIsReleasedWithoutHarm) {
  ReleaseFileLock(nullptr);
  EXPECT_FALSE(FileLockGuard("", 0).Held());
}

}  // namespace
}  // namespace kestnet::platform
