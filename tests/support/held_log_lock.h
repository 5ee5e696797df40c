// A LogLock held by another thread, as another process holds it while it
// writes (or hangs). This process's LogLock becomes a machine-wide mutex of
// the test's own, so the flushes of other test processes go on; a thread
// holds it through a second handle until Release(), or kLongestHold at the
// latest, so that a lookup which waits for it fails the test instead of
// hanging it.
#ifndef KESTNET_TESTS_SUPPORT_HELD_LOG_LOCK_H
#define KESTNET_TESTS_SUPPORT_HELD_LOG_LOCK_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "log/log_lock.h"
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

  HeldLogLock() : id_(std::to_string(std::random_device()())) {
    const std::string name = "Global\\kestnet_test_" + id_;
    UseLogLockForTests(name.c_str());
    holder_ = std::thread([this, name] {
      platform::Mutex* second = platform::CreateMachineMutex(name.c_str());
      platform::LockMutex(second);
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = second != nullptr;
      started_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kLongestHold, [this] { return release_; });
      held_ = false;  // before the unlock: Held() never claims a free lock
      platform::UnlockMutex(second);
      platform::DestroyMutex(second);
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kLongestHold, [this] { return started_; });
  }

  ~HeldLogLock() {
    Release();
    UseLogLockForTests(nullptr);
    // The POSIX stand-in's lock file, if any: the library removes none,
    // since another process may be using it.
    std::error_code ignored;
    std::filesystem::remove(
        std::filesystem::temp_directory_path() /
            ("kestnet-Global_kestnet_test_" + id_ + ".lock"),
        ignored);
  }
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
  const std::string id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> held_{false};
  bool started_ = false;
  bool release_ = false;
  std::thread holder_;
};

}  // namespace kestnet::testing

#endif  // KESTNET_TESTS_SUPPORT_HELD_LOG_LOCK_H
