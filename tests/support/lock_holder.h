// A thread that takes the lock of one file and holds it until told to let
// go: the other holder that a test of the file lock waits for.
#ifndef KESTNET_TESTS_SUPPORT_LOCK_HOLDER_H
#define KESTNET_TESTS_SUPPORT_LOCK_HOLDER_H

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace kestnet::testing {

class LockHolder {
 public:
  // Returns once the thread has tried to take the lock (Held says whether
  // it got it), or after ten seconds.
  explicit LockHolder(const std::string& path)
      : thread_([this, path] {
          platform::FileLock* lock = platform::AcquireFileLock(path, 0);
          held_ = lock != nullptr;
          tried_ = true;
          while (!letGo_) std::this_thread::sleep_for(kPoll);
          platform::ReleaseFileLock(lock);
        }) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!tried_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(kPoll);
    }
  }
  ~LockHolder() { LetGo(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool Held() const { return held_; }
  // Lets go of the lock and returns once the thread has ended.
  void LetGo() {
    letGo_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr std::chrono::milliseconds kPoll{1};
  std::atomic<bool> tried_{false};
  std::atomic<bool> held_{false};
  std::atomic<bool> letGo_{false};
  std::thread thread_;  // last: it starts once the flags are made
};

}  // namespace kestnet::testing

#endif  // KESTNET_TESTS_SUPPORT_LOCK_HOLDER_H
