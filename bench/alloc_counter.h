// Heap bytes in use, counted for the programs that report memory. The
// program that links alloc_counter.cpp sees every malloc, realloc and free
// of the process (operator new and the peers' allocators included), but only
// while tracking is on, so that the timed runs pay nothing.
#ifndef KESTNET_BENCH_ALLOC_COUNTER_H
#define KESTNET_BENCH_ALLOC_COUNTER_H

#include <cstdint>

namespace kestnet::bench {

struct HeapFigures {
  std::int64_t peak;  // most bytes in use at once since StartHeapTracking
  std::int64_t held;  // bytes in use now, against the start
};

// Starts counting from zero: bytes allocated count up, bytes freed (also
// those allocated before) count down.
void StartHeapTracking();
// Stops counting; the figures since StartHeapTracking.
HeapFigures StopHeapTracking();

}  // namespace kestnet::bench

#endif  // KESTNET_BENCH_ALLOC_COUNTER_H
