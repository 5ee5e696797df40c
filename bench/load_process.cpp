// One load of a kest.xml into the served table in a process of its own, so
// that its figures include what a host's first export pays and a warm
// repetition does not: fresh pages from the system, an empty heap. Linux
// only; no Google Benchmark, and the C heap with its own settings (no
// steady_heap.cpp), as in a host.
//
//   load_process kestnet|pugixml FILE
//
// prints one line of JSON: the load's time in microseconds (from the file
// to the table built and everything else of the load released), the
// resident memory it left and the most it added at once, in bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/config_loads.h"

namespace {

struct Memory {
  double now = 0;
  double peak = 0;
};

Memory ProcessMemory() {
  std::ifstream status("/proc/self/status");
  Memory memory;
  std::string line;
  while (std::getline(status, line)) {
    const double kib = std::atof(line.c_str() + line.find(':') + 1);
    if (line.rfind("VmRSS:", 0) == 0) memory.now = kib * 1024;
    if (line.rfind("VmHWM:", 0) == 0) memory.peak = kib * 1024;
  }
  return memory;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc == 3 ? argv[1] : "";
  if (which != "kestnet" && which != "pugixml") {
    std::fprintf(stderr, "usage: load_process kestnet|pugixml FILE\n");
    return 2;
  }
  // Writing 5 to clear_refs sets the peak back to the resident memory now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const Memory before = ProcessMemory();
  kestnet::bench::Loaded loaded;
  const auto start = std::chrono::steady_clock::now();
  if (which == "kestnet") {
    kestnet::bench::LoadWithKestnet(argv[2], loaded);
  } else {
    kestnet::bench::LoadWithPugixml(argv[2], loaded);
  }
  const double us = std::chrono::duration<double, std::micro>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  const Memory after = ProcessMemory();
  const std::size_t tips = loaded.served ? loaded.served->Size() : 0;
  std::printf(
      "{\"load_us\": %.1f, \"tips\": %zu, \"held_bytes\": %.0f, "
      "\"peak_bytes\": %.0f}\n",
      us, tips, after.now - before.now,
      (after.peak > before.now ? after.peak : before.now) - before.now);
  return tips > 0 ? 0 : 1;
}
