#include "torture/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>
#ifdef _WIN32
#include <malloc.h>
#endif

namespace kestnet::tests {

namespace {

std::atomic<bool> armed{false};
std::atomic<bool> paused{false};
std::atomic<std::uint64_t> counted{0};
std::atomic<std::uint64_t> chosen{0};
std::atomic<bool> failed{false};

// True when this allocation is the one to fail.
bool FailsNow() {
  if (!armed.load(std::memory_order_relaxed) ||
      paused.load(std::memory_order_relaxed)) {
    return false;
  }
  const std::uint64_t number = counted.fetch_add(1) + 1;
  if (number != chosen.load(std::memory_order_relaxed)) return false;
  failed.store(true);
  return true;
}

void* Allocate(std::size_t size) noexcept {
  if (FailsNow()) return nullptr;
  return std::malloc(size > 0 ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  if (FailsNow()) return nullptr;
  const auto align = static_cast<std::size_t>(alignment);
#ifdef _WIN32
  return _aligned_malloc(size > 0 ? size : 1, align);
#else
  // aligned_alloc wants a multiple of the alignment.
  const std::size_t rounded = (size + align - 1) / align * align;
  return std::aligned_alloc(align, rounded > 0 ? rounded : align);
#endif
}

void FreeAligned(void* memory) noexcept {
#ifdef _WIN32
  _aligned_free(memory);
#else
  std::free(memory);
#endif
}

void* OrThrow(void* memory) {
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void ArmAllocations(std::uint64_t failAt) {
  counted.store(0);
  failed.store(false);
  chosen.store(failAt);
  paused.store(false);
  armed.store(true);
}

void PauseAllocations() { paused.store(true); }
void ResumeAllocations() { paused.store(false); }

std::uint64_t DisarmAllocations() {
  armed.store(false);
  return counted.load();
}

bool AllocationFailed() { return failed.load(); }

}  // namespace kestnet::tests

using kestnet::tests::Allocate;
using kestnet::tests::AllocateAligned;
using kestnet::tests::FreeAligned;
using kestnet::tests::OrThrow;

void* operator new(std::size_t size) { return OrThrow(Allocate(size)); }
void* operator new[](std::size_t size) { return OrThrow(Allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return OrThrow(AllocateAligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return OrThrow(AllocateAligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
  FreeAligned(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
  FreeAligned(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  FreeAligned(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
  FreeAligned(memory);
}
