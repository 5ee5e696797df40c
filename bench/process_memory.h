// The process's own memory, for the bench programs that measure a load in
// a process of its own: resident memory on Linux, the working set under
// Windows.
#ifndef KESTNET_BENCH_PROCESS_MEMORY_H
#define KESTNET_BENCH_PROCESS_MEMORY_H

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>

#include <fstream>
#endif

namespace kestnet::bench {

// Bytes now and at the peak, and the page faults so far (each page the
// process touches for the first time costs one, unless the system hands
// out several at once).
struct ProcessMemory {
  double now = 0;
  double peak = 0;
  double faults = 0;
};

#ifdef _WIN32
inline ProcessMemory CurrentMemory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  ProcessMemory memory;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters,
                              sizeof counters)) {
    memory.now = static_cast<double>(counters.WorkingSetSize);
    memory.peak = static_cast<double>(counters.PeakWorkingSetSize);
    memory.faults = static_cast<double>(counters.PageFaultCount);
  }
  return memory;
}

// Windows keeps the peak for the process's life: a load's peak is read
// against the working set before it, which the start-up's peak barely
// passes.
inline void ResetPeak() {}
#else
inline ProcessMemory CurrentMemory() {
  std::ifstream status("/proc/self/status");
  ProcessMemory memory;
  std::string line;
  while (std::getline(status, line)) {
    const double kib = std::atof(line.c_str() + line.find(':') + 1);
    if (line.rfind("VmRSS:", 0) == 0) memory.now = kib * 1024;
    if (line.rfind("VmHWM:", 0) == 0) memory.peak = kib * 1024;
  }
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    memory.faults = static_cast<double>(usage.ru_minflt + usage.ru_majflt);
  }
  return memory;
}

// Writing 5 to clear_refs sets the peak back to the resident memory now.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
#endif

// What a step added: the memory it left, the most it added at once, and
// its page faults.
struct MemoryAdded {
  double held;
  double peak;
  double faults;
};

inline MemoryAdded AddedSince(const ProcessMemory& before) {
  const ProcessMemory after = CurrentMemory();
  const double peak = after.peak > before.now ? after.peak : before.now;
  return MemoryAdded{after.now - before.now, peak - before.now,
                     after.faults - before.faults};
}

}  // namespace kestnet::bench

#endif  // KESTNET_BENCH_PROCESS_MEMORY_H
