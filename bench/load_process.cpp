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
#include <string>

#include "bench/config_loads.h"
#include "bench/process_memory.h"

int main(int argc, char** argv) {
  const std::string which = argc == 3 ? argv[1] : "";
  if (which != "kestnet" && which != "pugixml") {
    std::fprintf(stderr, "usage: load_process kestnet|pugixml FILE\n");
    return 2;
  }
  using namespace kestnet::bench;
  ResetPeak();
  const ProcessMemory before = CurrentMemory();
  Loaded loaded;
  const auto start = std::chrono::steady_clock::now();
  if (which == "kestnet") {
    LoadWithKestnet(argv[2], loaded);
  } else {
    LoadWithPugixml(argv[2], loaded);
  }
  const double us = std::chrono::duration<double, std::micro>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  const MemoryAdded added = AddedSince(before);
  const std::size_t tips = loaded.served ? loaded.served->Size() : 0;
  std::printf(
      "{\"load_us\": %.1f, \"tips\": %zu, \"held_bytes\": %.0f, "
      "\"peak_bytes\": %.0f, \"page_faults\": %.0f}\n",
      us, tips, added.held, added.peak, added.faults);
  return tips > 0 ? 0 : 1;
}
