// The synchronisation threads: one run at a time. A call made while a run
// goes on asks for one more run after it and returns; the running thread
// starts that run, on a thread of its own, as it ends. So any number of
// calls during a run come to one run, begun after the last of them.
//
// Whoever waits for the runs (the next call, clean-up, the library's end)
// does so under the ApiLock and releases the threads; a thread that hands
// over to the next run leaves its record for them, unless a waiter is
// joining it already (waitedFor).
#include <chrono>
#include <exception>
#include <new>

#include "core/kest_net.h"
#include "log/log_line.h"
#include "log/record_methods.h"

namespace kestnet {

namespace {

using Clock = std::chrono::steady_clock;

// Joins thread, within the time left until deadline when there is one.
bool Join(platform::Thread* thread, std::optional<Clock::time_point> deadline) {
  if (!deadline) {
    platform::JoinThread(thread);
    return true;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - Clock::now());
  const auto wait = left.count() > 0 ? left.count() : 0;
  return platform::JoinThreadWithin(thread, static_cast<std::uint32_t>(wait));
}

}  // namespace

void KestNet::Synchronization() {
  LogLine(record::kSynchronization, "begin sync");
  platform::Thread* ended = nullptr;
  platform::Thread* previous = nullptr;
  bool asked = false;
  {
    const platform::MutexGuard lock(runLock);
    if (stopping.load()) return;
    ended = handedOver;
    handedOver = nullptr;
    if (running) {
      runAsked = true;
      asked = true;
    } else {
      previous = syncThread;
      syncThread = nullptr;
    }
  }
  // Their runs are over: they end within moments.
  platform::JoinThread(ended);
  platform::JoinThread(previous);
  if (asked) {
    LogLine(record::kSynchronization, "sync running: one more run after it");
    return;
  }
  const platform::MutexGuard lock(runLock);
  if (!stopping.load()) StartRunLocked();
}

// A thread that cannot be started leaves syncThread empty; the host simply
// gets no new tips.
void KestNet::StartRunLocked() {
  LogLine(record::kSynchronization, "create sync thread");
  syncThread = platform::StartThread(&KestNet::ThreadProSynchronization, this);
  running = syncThread != nullptr;
}

void KestNet::ThreadProSynchronization(void* argument) {
  LogLine(record::kSyncThread, "enter sync thread.");
  KestNet* const kestNet = static_cast<KestNet*>(argument);
  // The boundary of the run: nothing may escape a thread of the host's
  // process. A run ended here never got to save or publish, so kest.xml and
  // the served tips stay as they were.
  try {
    kestNet->SynchronizationFromServer();
  } catch (const std::bad_alloc&) {
    LogLine(record::kSyncRun,
            "sync failed: out of memory; kest.xml and the tips stay as they "
            "were");
  } catch (...) {
    LogLine(record::kSyncRun,
            "sync failed; kest.xml and the tips stay as they were");
  }
  LogLine(record::kSyncThread, "leave sync thread.");
  kestNet->EndRun();
}

void KestNet::EndRun() {
  const platform::MutexGuard lock(runLock);
  const bool next = runAsked && !stopping.load();
  runAsked = false;
  if (!next) {
    // This thread stays in syncThread until a waiter releases it.
    running = false;
    return;
  }
  if (waitedFor != syncThread) handedOver = syncThread;
  syncThread = nullptr;
  StartRunLocked();
}

void KestNet::WaitForSyncThread() { WaitForRuns(std::nullopt); }

bool KestNet::WaitForSyncThreadWithin(std::uint32_t milliseconds) {
  return WaitForRuns(Clock::now() + std::chrono::milliseconds(milliseconds));
}

void KestNet::StopSynchronization() noexcept { stopping.store(true); }

bool KestNet::WaitForRuns(std::optional<Clock::time_point> deadline) {
  for (;;) {
    platform::Thread* ended = nullptr;
    platform::Thread* current = nullptr;
    bool live = false;
    {
      const platform::MutexGuard lock(runLock);
      ended = handedOver;
      handedOver = nullptr;
      current = syncThread;
      live = running;
      if (live) {
        waitedFor = current;
      } else {
        syncThread = nullptr;
      }
    }
    platform::JoinThread(ended);
    const bool joined = current == nullptr || Join(current, deadline);
    {
      const platform::MutexGuard lock(runLock);
      if (live) waitedFor = nullptr;
      if (joined) {
        // Gone without handing over: its run is over, also when the system
        // ended the thread before its end (a Windows process's exit).
        if (syncThread == current) {
          syncThread = nullptr;
          running = false;
        }
      } else if (!live) {
        syncThread = current;
      } else if (syncThread != current) {
        // It handed over while this wait gave up: its record is ours.
        handedOver = current;
      }
    }
    if (!joined) return false;
    if (!live) return true;
  }
}

}  // namespace kestnet
