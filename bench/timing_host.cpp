// A small host for the timings that need a process of their own, built for
// Linux and for Windows (run under Wine) from the same source: it loads the
// library beside it at run time, as a host does, and prints one line of
// JSON.
//
//   timing_host first      the host's first export (KestNetGetTidsA with a
//                          null buffer: it makes the core object, which
//                          loads kest.xml beside the host), in microseconds
//   timing_host lookups T  KestNetGetA on T threads at once for half a
//                          second, over every stored tip id in a shuffled
//                          order, after the first export: nanoseconds per
//                          call in aggregate (the wall time over all the
//                          threads' calls)
//   timing_host wlookups T the same through KestNetGetW, with the tip ids
//                          in UTF-16
//   timing_host load       the first export as "first" does, with the
//                          process's memory before and after it: resident
//                          memory on Linux (VmRSS, and VmHWM reset before
//                          the export for the peak), the working set and
//                          its peak under Windows, in bytes
//   timing_host sync       one synchronisation as a host sees it, after the
//                          first export: KestNetSynchronization, then
//                          KestNetCleanup (which waits for the run and
//                          writes the log), in milliseconds, the tips
//                          served after it, and the memory it added as
//                          load gives it
//
// bench/bench_first_call.py runs the first three, Linux and Windows
// interleaved; bench/bench_distance.py runs sync against a distant site.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_memory.h"
#include "kestnet.h"
#include "library_loader.h"

namespace {

using Clock = std::chrono::steady_clock;
using GetTidsAFn = int32_t(KESTNET_CALL*)(char*, uint32_t*);
using GetAFn = int32_t(KESTNET_CALL*)(const char*, uint32_t, char*, uint32_t*);
using GetWFn = int32_t(KESTNET_CALL*)(const KestNetWChar*, uint32_t,
                                      KestNetWChar*, uint32_t*);
using NoArgumentFn = int32_t(KESTNET_CALL*)();

double Microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

int First(GetTidsAFn getTids) {
  uint32_t count = 0;
  const Clock::time_point start = Clock::now();
  getTids(nullptr, &count);
  const double us = Microseconds(Clock::now() - start);
  std::printf("{\"first_call_us\": %.1f, \"tips\": %u}\n", us,
              static_cast<unsigned>(count));
  return count > 0 ? 0 : 1;
}

int Load(GetTidsAFn getTids) {
  using namespace kestnet::bench;
  ResetPeak();
  const ProcessMemory before = CurrentMemory();
  uint32_t count = 0;
  const Clock::time_point start = Clock::now();
  getTids(nullptr, &count);
  const double us = Microseconds(Clock::now() - start);
  const MemoryAdded added = AddedSince(before);
  std::printf(
      "{\"first_call_us\": %.1f, \"tips\": %u, \"held_bytes\": %.0f, "
      "\"peak_bytes\": %.0f, \"page_faults\": %.0f}\n",
      us, static_cast<unsigned>(count), added.held, added.peak, added.faults);
  return count > 0 ? 0 : 1;
}

// One lookup export, over tip ids of its text type: char for KestNetGetA,
// KestNetWChar for KestNetGetW.
template <typename Char, typename GetFn>
int Lookups(GetTidsAFn getTids, GetFn get, int threads) {
  uint32_t count = 0;
  getTids(nullptr, &count);
  if (count == 0) return 1;
  std::vector<char> slots(static_cast<std::size_t>(count) * KESTNET_TID_SLOT);
  getTids(slots.data(), &count);
  // The stored ids are ASCII digits, so each char is its UTF-16 unit.
  std::vector<std::basic_string<Char>> texts;
  for (uint32_t i = 0; i < count; ++i) {
    const char* slot = &slots[static_cast<std::size_t>(i) * KESTNET_TID_SLOT];
    texts.emplace_back(slot, slot + std::strlen(slot));
  }
  std::vector<const Char*> ids;
  for (const auto& text : texts) ids.push_back(text.c_str());
  std::uint32_t state = 12345;
  for (std::size_t i = ids.size() - 1; i > 0; --i) {
    state = state * 1664525u + 1013904223u;
    std::swap(ids[i], ids[state % static_cast<std::uint32_t>(i + 1)]);
  }
  // Every thread calls for the same half second of wall time, in batches
  // between looks at the clock, so a slow call (a kernel mutex under Wine)
  // does not make the run last minutes.
  const Clock::duration span = std::chrono::milliseconds(500);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<long long> calls{0};
  std::atomic<long long> missing{0};
  auto work = [&](int index) {
    Char value[256];
    std::size_t i = static_cast<std::size_t>(index) * 1237 % ids.size();
    ++ready;
    while (!go) std::this_thread::yield();
    long long done = 0;
    long long empty = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      for (int n = 0; n < 64; ++n) {
        uint32_t length = sizeof value / sizeof value[0] - 1;
        get(ids[i], 1, value, &length);
        empty += length == 0;
        if (++i == ids.size()) i = 0;
      }
      done += 64;
    }
    calls += done;
    missing += empty;
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
  while (ready < threads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go = true;
  std::this_thread::sleep_for(span);
  stop = true;
  for (std::thread& thread : pool) thread.join();
  const double us = Microseconds(Clock::now() - start);
  std::printf(
      "{\"threads\": %d, \"ns_per_call\": %.2f, \"calls\": %lld, "
      "\"tips\": %u}\n",
      threads, us * 1000.0 / static_cast<double>(calls.load()), calls.load(),
      static_cast<unsigned>(count));
  return missing == 0 && calls > 0 ? 0 : 1;
}

int Sync(GetTidsAFn getTids, NoArgumentFn synchronization,
         NoArgumentFn cleanup) {
  using namespace kestnet::bench;
  uint32_t count = 0;
  getTids(nullptr, &count);  // the core object and kest.xml, not timed
  ResetPeak();
  const ProcessMemory before = CurrentMemory();
  const Clock::time_point start = Clock::now();
  synchronization();
  cleanup();
  const double us = Microseconds(Clock::now() - start);
  const MemoryAdded added = AddedSince(before);
  count = 0;
  getTids(nullptr, &count);
  std::printf(
      "{\"sync_ms\": %.2f, \"tips\": %u, \"held_bytes\": %.0f, "
      "\"peak_bytes\": %.0f, \"page_faults\": %.0f}\n",
      us / 1000.0, static_cast<unsigned>(count), added.held, added.peak,
      added.faults);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "first" && mode != "load" && mode != "lookups" &&
      mode != "wlookups" && mode != "sync") {
    std::fprintf(stderr,
                 "usage: timing_host first | load | lookups THREADS | "
                 "wlookups THREADS | sync\n");
    return 2;
  }
  std::string error;
  if (!LoadKestNet(error)) {
    std::fprintf(stderr, "timing_host: %s\n", error.c_str());
    return 1;
  }
  auto getTids =
      reinterpret_cast<GetTidsAFn>(FindKestNetFunction("KestNetGetTidsA"));
  auto getA = reinterpret_cast<GetAFn>(FindKestNetFunction("KestNetGetA"));
  auto getW = reinterpret_cast<GetWFn>(FindKestNetFunction("KestNetGetW"));
  auto synchronization = reinterpret_cast<NoArgumentFn>(
      FindKestNetFunction("KestNetSynchronization"));
  auto cleanup =
      reinterpret_cast<NoArgumentFn>(FindKestNetFunction("KestNetCleanup"));
  if (getTids == nullptr || getA == nullptr || getW == nullptr ||
      synchronization == nullptr || cleanup == nullptr) {
    std::fprintf(stderr, "timing_host: exports missing\n");
    return 1;
  }
  if (mode == "first") return First(getTids);
  if (mode == "load") return Load(getTids);
  if (mode == "sync") return Sync(getTids, synchronization, cleanup);
  int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  if (threads < 1) threads = 1;
  if (mode == "wlookups") return Lookups<KestNetWChar>(getTids, getW, threads);
  return Lookups<char>(getTids, getA, threads);
}
