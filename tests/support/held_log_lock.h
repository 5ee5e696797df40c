// The LogLock of a log file held by another thread, as another process
// holds it while it writes (or hangs): the lock of the file's own, taken
// through a second prepared file, until Release(), or kLongestHold at the
// latest, so that a lookup which waits for it fails the test instead of
// hanging it.
#ifndef KESTNET_TESTS_SUPPORT_HELD_LOG_LOCK_H
#define KESTNET_TESTS_SUPPORT_HELD_LOG_LOCK_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "log/logger.h"
#include "platform/platform.h"

namespace kestnet::testing {

class HeldLogLock {
 public:
  // Far longer than a flush's wait for the lock.
  static constexpr auto kLongestHold = std::chrono::seconds(20);
  static_assert(kLongestHold >
                std::chrono::milliseconds(Logger::kLogLockWaitMilliseconds *
                                          4));

  // logPath: the log the Logger writes (SetLogPathForTests).
  explicit HeldLogLock(const std::string& logPath) {
    holder_ = std::thread([this, logPath] {
      platform::AppendFile* second = platform::PrepareAppendFile(logPath);
      {
        const platform::AppendFileLock lock(second, 10000);
        std::unique_lock<std::mutex> guard(mutex_);
        held_ = lock.Held();
        started_ = true;
        changed_.notify_all();
        changed_.wait_for(guard, kLongestHold, [this] { return release_; });
        held_ = false;  // before the unlock: Held() never claims a free lock
      }
      platform::ReleaseAppendFile(second);
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kLongestHold, [this] { return started_; });
  }

  ~HeldLogLock() { Release(); }
  HeldLogLock(const HeldLogLock&) = delete;
  HeldLogLock& operator=(const HeldLogLock&) = delete;

  // True while the other thread holds the lock.
  bool Held() const { return held_; }

  // Lets go of the lock and waits for the holding thread to end.
  void Release() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
      changed_.notify_all();
    }
    if (holder_.joinable()) holder_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> held_{false};
  bool started_ = false;
  bool release_ = false;
  std::thread holder_;
};

}  // namespace kestnet::testing

#endif  // KESTNET_TESTS_SUPPORT_HELD_LOG_LOCK_H
