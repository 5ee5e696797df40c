// The making of the process's Logger when an allocation fails, the
// platform's mutex included: each of its allocations is failed in turn, in a
// program of its own (the Logger is made once a process). A Logger that
// cannot be had is not made, throws std::bad_alloc and keeps nothing it
// made; the one finally made keeps every record.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "log/logger.h"
#include "support/temp_folder.h"

namespace {

std::atomic<long> liveBlocks{0};
std::atomic<long> failAfter{-1};  // allocations to let pass; -1: all

bool ShouldFail() {
  long left = failAfter.load();
  while (left >= 0) {
    if (failAfter.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

void* Allocate(std::size_t size) {
  if (ShouldFail()) return nullptr;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) liveBlocks.fetch_add(1);
  return block;
}

void Free(void* block) {
  if (block == nullptr) return;
  liveBlocks.fetch_sub(1);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  Free(block);
}

namespace kestnet {
namespace {

TEST(LoggerAllocationTest, AFailedAllocationMakesNoLoggerAndKeepsNothing) {
  testing::TempFolder folder;
  Logger* logger = nullptr;
  for (long n = 0; n < 100 && logger == nullptr; ++n) {
    const long before = liveBlocks.load();
    failAfter.store(n);
    try {
      logger = Logger::Instance();
    } catch (const std::bad_alloc&) {
    }
    failAfter.store(-1);
    if (logger == nullptr) {
      EXPECT_EQ(liveBlocks.load(), before)
          << "blocks kept when allocation " << n << " failed";
    }
  }
  ASSERT_NE(logger, nullptr);
  logger->SetLogPathForTests(folder.File("kestnet.log"));
  logger->Append("kept\n");
  EXPECT_EQ(logger->BufferedTextForTests(), "kept\n")
      << "a Logger was made without its mutex or its buffer";
  logger->Flush();
  EXPECT_EQ(testing::ReadFileBytes(folder.File("kestnet.log")), "kept\r\n");
}

}  // namespace
}  // namespace kestnet
