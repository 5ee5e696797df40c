// The condition variable, on both builds (the win32 one under Wine): a
// waiter sees the change a waker made under the mutex, many times over; a
// timed wait that nobody wakes says its time ran out; a thread that still
// runs is not released by a wait of no time.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/platform.h"

namespace kestnet::platform {
namespace {

struct Shared {
  UniqueMutex mutex{CreateThreadMutex()};
  UniqueCondition changed{CreateCondition()};
  int turn = 0;  // even: the main thread's, odd: the other's
};

// Takes every odd turn and hands the next over.
void TakeOddTurns(void* raw) {
  Shared* shared = static_cast<Shared*>(raw);
  const MutexGuard lock(shared->mutex.get());
  for (int taken = 0; taken < 1000; ++taken) {
    while (shared->turn % 2 == 0) {
      WaitCondition(shared->changed.get(), shared->mutex.get());
    }
    ++shared->turn;
    WakeAll(shared->changed.get());
  }
}

TEST(ConditionTest, WaitersSeeTheChangesTheyWereWokenFor) {
  Shared shared;
  ASSERT_NE(shared.mutex, nullptr);
  ASSERT_NE(shared.changed, nullptr);
  Thread* other = StartThread(TakeOddTurns, &shared);
  ASSERT_NE(other, nullptr);
  {
    const MutexGuard lock(shared.mutex.get());
    for (int taken = 0; taken < 1000; ++taken) {
      while (shared.turn % 2 == 1) {
        // Timed, so that a lost wake-up shows as a slow test, not a hang.
        WaitConditionFor(shared.changed.get(), shared.mutex.get(), 1000);
      }
      ++shared.turn;
      WakeAll(shared.changed.get());
    }
  }
  JoinThread(other);
  EXPECT_EQ(shared.turn, 2000);
}

void Spin(void* raw) {
  auto* release = static_cast<std::atomic<bool>*>(raw);
  while (!release->load()) {
  }
}

TEST(ConditionTest, AWaitNobodyEndsRunsOutAndARunningThreadStaysHeld) {
  Shared shared;
  {
    // A wait may also end for no reason: one of a few must run out.
    const MutexGuard lock(shared.mutex.get());
    bool ranOut = false;
    for (int tries = 0; tries < 50 && !ranOut; ++tries) {
      ranOut = !WaitConditionFor(shared.changed.get(), shared.mutex.get(), 20);
    }
    EXPECT_TRUE(ranOut);
  }
  std::atomic<bool> release{false};
  Thread* thread = StartThread(Spin, &release);
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(JoinThreadWithin(thread, 0));
  release = true;
  EXPECT_TRUE(JoinThreadWithin(thread, 10000));
}

}  // namespace
}  // namespace kestnet::platform
