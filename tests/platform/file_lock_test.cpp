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
#include "support/lock_holder.h"
#include "support/temp_folder.h"

namespace kestnet::platform {
namespace {

using testing::LockHolder;
using testing::TempFolder;

TEST(FileLockTest, ASecondTakerWaitsUntilTheHolderLetsGo) {
  TempFolder folder;
  const std::string path = folder.File("kest.xml");
  LockHolder holder(path);
  ASSERT_TRUE(holder.Held());
  std::atomic<bool> lettingGo{false};
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lettingGo = true;
    holder.LetGo();
  });
  const FileLockGuard second(path, 10000);
  EXPECT_TRUE(second.Held());
  EXPECT_TRUE(lettingGo) << "taken while the holder still held it";
  release.join();
}

TEST(FileLockTest, AHolderThatNeverLetsGoMakesTheWaiterFailAfterItsBound) {
  TempFolder folder;
  const std::string path = folder.File("kest.xml");
  LockHolder holder(path);
  ASSERT_TRUE(holder.Held());
  for (const std::uint32_t bound : {0u, 300u}) {
    SCOPED_TRACE(std::to_string(bound) + " ms");
    const auto start = std::chrono::steady_clock::now();
    FileLockMiss miss;
    EXPECT_EQ(AcquireFileLock(path, bound, &miss), nullptr);
    // A lock another holder keeps is busy, not one that cannot be made.
    EXPECT_TRUE(miss.busy);
    EXPECT_EQ(miss.reason, "");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // About the bound: the system's timers may end a wait a tick early.
    EXPECT_GE(waited.count(), bound * 9 / 10);
    EXPECT_LT(waited.count(), bound + 5000);
  }
  // Another file's lock is free all the while.
  EXPECT_TRUE(FileLockGuard(folder.File("other.xml"), 0).Held());
  holder.LetGo();
  EXPECT_TRUE(FileLockGuard(path, 0).Held());
}

TEST(FileLockTest, ANullLockIsReleasedWithoutHarm) {
  ReleaseFileLock(nullptr);
  EXPECT_FALSE(FileLockGuard("", 0).Held());
}

}  // namespace
}  // namespace kestnet::platform
