// The heap counter of alloc_counter.h, for glibc: this program's malloc
// family takes the place of the C library's for the whole process (the
// executable's definitions come first in symbol lookup) and forwards to
// glibc's own entry points. Sizes are the usable sizes of the blocks, so an
// allocation and its free always cancel out.
#include "bench/alloc_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> tracking{false};
std::atomic<std::int64_t> inUse{0};
std::atomic<std::int64_t> peak{0};

void Count(void* block, bool added) {
  if (block == nullptr || !tracking.load(std::memory_order_relaxed)) return;
  const auto size = static_cast<std::int64_t>(malloc_usable_size(block));
  if (!added) {
    inUse.fetch_sub(size, std::memory_order_relaxed);
    return;
  }
  const std::int64_t now =
      inUse.fetch_add(size, std::memory_order_relaxed) + size;
  std::int64_t high = peak.load(std::memory_order_relaxed);
  while (now > high && !peak.compare_exchange_weak(high, now)) {
  }
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  void* block = __libc_malloc(size);
  Count(block, true);
  return block;
}

void* calloc(std::size_t count, std::size_t size) {
  void* block = __libc_calloc(count, size);
  Count(block, true);
  return block;
}

void* realloc(void* block, std::size_t size) {
  Count(block, false);
  void* moved = __libc_realloc(block, size);
  // A failed realloc keeps the old block; a realloc to 0 freed it.
  Count(moved != nullptr ? moved : (size != 0 ? block : nullptr), true);
  return moved;
}

void* memalign(std::size_t alignment, std::size_t size) {
  void* block = __libc_memalign(alignment, size);
  Count(block, true);
  return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return 12;  // ENOMEM
  Count(block, true);
  *out = block;
  return 0;
}

void free(void* block) {
  Count(block, false);
  __libc_free(block);
}

}  // extern "C"

namespace kestnet::bench {

void StartHeapTracking() {
  inUse = 0;
  peak = 0;
  tracking = true;
}

HeapFigures StopHeapTracking() {
  tracking = false;
  return HeapFigures{peak.load(), inUse.load()};
}

}  // namespace kestnet::bench
