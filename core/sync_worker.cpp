// The sync worker: one thread, started by the first run asked for, that
// does the sync runs one at a time for as long as the core object lives. A
// call made while a run goes on asks for one more run after it and
// returns; the worker begins that run as the running one ends. So any
// number of calls during a run come to one run, begun after the last of
// them.
//
// runLock_ is held only to read or change the state, never across a run or
// a record of the worker, so a host's call waits for nothing but that. The
// records keep the names a log reader knows: "create sync thread" when a
// run is started, "enter sync thread." and "leave sync thread." around it.
#include <chrono>
#include <exception>
#include <new>
#include <utility>

#include "core/kest_net.h"
#include "log/log_line.h"
#include "log/record_methods.h"
#include "sync/sync_run.h"

namespace kestnet {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for the runs looks whether the worker still exists.
// When a Windows process exits, the system ends the worker wherever it is,
// and a waiter then must not wait for a wake-up that never comes.
constexpr std::uint32_t kWorkerCheckMs = 100;

// The milliseconds from now until deadline; 0 once it has passed.
std::uint32_t MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - Clock::now())
                        .count();
  return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

}  // namespace

void KestNet::AskForSyncRun() {
  LogLine(record::kSynchronization, "begin sync");
  bool asked = false;
  {
    const platform::MutexGuard lock(runLock_.get());
    if (stopping_.load()) return;
    if (running_) {
      runPending_ = true;
      asked = true;
    } else {
      StartRunLocked();
    }
  }
  if (asked) {
    LogLine(record::kSynchronization, "sync running: one more run after it");
  }
}

void KestNet::StartRunLocked() {
  // Under the lock, so that it comes before the worker's "enter" record.
  LogLine(record::kSynchronization, "create sync thread");
  if (worker_ == nullptr) {
    worker_ = platform::StartThread(&KestNet::SyncWorker, this);
    // As memory that cannot be had: no run is asked, and the export's frame
    // ends the call; the next call tries again.
    if (worker_ == nullptr) throw std::bad_alloc();
  }
  running_ = true;
  platform::WakeAll(runChanged_.get());
}

void KestNet::SyncWorker(void* argument) {
  static_cast<KestNet*>(argument)->WorkOnRuns();
}

void KestNet::WorkOnRuns() {
  for (;;) {
    {
      const platform::MutexGuard lock(runLock_.get());
      while (!running_ && !stopping_.load()) {
        platform::WaitCondition(runChanged_.get(), runLock_.get());
      }
      if (!running_) return;  // stopped while no run was asked
    }
    DoSyncRun();
    bool next = false;
    {
      const platform::MutexGuard lock(runLock_.get());
      next = runPending_ && !stopping_.load();
      runPending_ = false;
      if (!next) {
        running_ = false;
        platform::WakeAll(runChanged_.get());
      }
    }
    if (next) LogLine(record::kSynchronization, "create sync thread");
  }
}

void KestNet::DoSyncRun() noexcept {
  LogLine(record::kSyncThread, "enter sync thread.");
  // The boundary of the run: nothing may escape a thread of the host's
  // process. A run ended here never got to save or publish, so kest.xml and
  // the served tips stay as they were.
  try {
    FetchAndApplySyncRun();
  } catch (const std::bad_alloc&) {
    LogLine(record::kSyncRun,
            "sync failed: out of memory; kest.xml and the tips stay as they "
            "were");
  } catch (...) {
    LogLine(record::kSyncRun,
            "sync failed; kest.xml and the tips stay as they were");
  }
  LogLine(record::kSyncThread, "leave sync thread.");
}

bool KestNet::FetchAndApplySyncRun() {
  SyncRun run;
  {
    // The served table stays put meanwhile: only the worker publishes.
    const PublishedTips::Hold served = ServedTips();
    run = Synchronize(host_, keywords_, *served, &stopping_);
  }
  if (run.end == SyncEnd::Stopped) {
    LogLine(record::kSyncRun,
            "sync stopped: the library is being unloaded; kest.xml and the "
            "tips stay as they were");
    return false;
  }
  if (!run.HasTips()) return false;
  return ApplySyncRun(run);
}

void KestNet::WaitForSyncRuns() {
  const platform::MutexGuard lock(runLock_.get());
  WaitForRunsLocked(std::nullopt);
}

bool KestNet::WaitForSyncRunsWithin(std::uint32_t milliseconds) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  platform::Thread* ending = nullptr;
  {
    const platform::MutexGuard lock(runLock_.get());
    if (!WaitForRunsLocked(deadline)) return false;
    // Stopped for good: the worker ends as well, and is released here, so
    // that the library's end leaves no thread behind.
    if (stopping_.load()) std::swap(ending, worker_);
  }
  if (ending != nullptr &&
      !platform::JoinThreadWithin(ending, MsLeft(deadline))) {
    const platform::MutexGuard lock(runLock_.get());
    worker_ = ending;
  }
  return true;
}

void KestNet::StopSyncRuns() noexcept {
  stopping_.store(true);
  // Wakes a worker that waits for a run, so that it ends.
  const platform::MutexGuard lock(runLock_.get());
  platform::WakeAll(runChanged_.get());
}

bool KestNet::WaitForRunsLocked(std::optional<Clock::time_point> deadline) {
  while (running_) {
    std::uint32_t wait = kWorkerCheckMs;
    if (deadline) {
      const std::uint32_t left = MsLeft(*deadline);
      if (left == 0) return false;
      if (left < wait) wait = left;
    }
    const bool woken =
        platform::WaitConditionFor(runChanged_.get(), runLock_.get(), wait);
    // A worker that ended while its run was on was ended by the system: the
    // run is over.
    if (!woken && running_ && platform::JoinThreadWithin(worker_, 0)) {
      worker_ = nullptr;
      running_ = false;
      runPending_ = false;
    }
  }
  return true;
}

KestNet::~KestNet() {
  WaitForSyncRuns();
  StopSyncRuns();
  platform::JoinThread(worker_);
}

}  // namespace kestnet
