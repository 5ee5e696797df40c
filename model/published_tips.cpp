#include "model/published_tips.h"

#include <cstddef>
#include <new>
#include <thread>
#include <utility>

namespace kestnet {

namespace {

// Far more than the threads of a host that look tips up at the same time;
// with more, a reader passes on to the next free slot, and past the last
// to a generation count.
constexpr std::size_t kSlotCount = PublishedTips::kSlotCount;
constexpr std::size_t kCacheLine = 64;

struct alignas(kCacheLine) HazardSlot {
  // nullptr: free; otherwise claimed by one reader, naming the table it
  // reads (or, for a moment, a table that it will check and let go).
  std::atomic<const FlatTipTable*> table{nullptr};
};

// Shared by every PublishedTips: a slot names a table, not its owner, and a
// publisher only compares the names with its own retired tables. Constant
// initialised, so it is ready before any static constructor runs.
HazardSlot slots[kSlotCount];

std::atomic<unsigned> nextFirstSlot{0};

// The slot this thread tries first, kept in a word of the thread's (stored
// plus one, so that 0 is none yet): no thread-local variable of ours, whose
// first use would allocate. A thread whose word cannot be kept takes the
// next slot at each lookup.
std::size_t FirstSlot() {
  using platform::ThreadWord;
  std::uintptr_t kept = platform::ThreadWordValue(ThreadWord::HazardSlot);
  if (kept == 0) {
    kept = nextFirstSlot.fetch_add(1, std::memory_order_relaxed) % kSlotCount +
           1;
    platform::SetThreadWord(ThreadWord::HazardSlot, kept);
  }
  return static_cast<std::size_t>(kept - 1);
}

// A free slot, now naming table, or nullptr when every slot is taken: each
// is tried once, so a reader never waits for another to let go of one.
std::atomic<const FlatTipTable*>* ClaimSlot(const FlatTipTable* table) {
  const std::size_t firstSlot = FirstSlot();
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    HazardSlot& slot = slots[(firstSlot + i) % kSlotCount];
    const FlatTipTable* expected = nullptr;
    if (slot.table.load(std::memory_order_relaxed) == nullptr &&
        slot.table.compare_exchange_strong(expected, table,
                                           std::memory_order_seq_cst)) {
      return &slot.table;
    }
  }
  return nullptr;
}

// The table served before any publication and for a null one: made once,
// never freed, so publishing no tips allocates nothing.
const FlatTipTable* NoTips() {
  static const FlatTipTable* const empty = new FlatTipTable();
  return empty;
}

void Release(const FlatTipTable* table) {
  if (table != NoTips()) delete table;
}

}  // namespace

PublishedTips::PublishedTips()
    : current_(NoTips()), publishMutex_(platform::CreateThreadMutex()) {
  if (publishMutex_ == nullptr) throw std::bad_alloc();
  generations_[0].table.store(NoTips());
}

PublishedTips::~PublishedTips() {
  Release(current_.load());
  for (std::size_t i = 0; i < retiredCount_; ++i) Release(retired_[i]);
  platform::DestroyMutex(publishMutex_);
}

void PublishedTips::Publish(
    std::unique_ptr<const FlatTipTable> table) noexcept {
  const FlatTipTable* fresh = table ? table.release() : NoTips();
  const platform::MutexGuard lock(publishMutex_);
  // The generation the next readers beyond the slots count on: one that no
  // reader counts on any more, so that what it names can change. A reader
  // that counts on it from now on checks it is current before it reads
  // its table.
  const std::size_t was = currentGeneration_.load();
  std::size_t next = was;
  while (next == was) {
    for (std::size_t i = 1; i < kGenerations && next == was; ++i) {
      const std::size_t g = (was + i) % kGenerations;
      if (generations_[g].readers.load() == 0) next = g;
    }
    // Readers from before each of the last publications are all still in
    // their lookups of a few hundred nanoseconds: one will be out soon.
    if (next == was) std::this_thread::yield();
  }
  generations_[next].table.store(fresh);
  currentGeneration_.store(next);
  retired_[retiredCount_++] = current_.exchange(fresh);
  // A hold that announced a retired table before the swap shows here; one
  // that announces it after the swap finds the pointer (or generation)
  // changed and lets go.
  const FlatTipTable* held[kSlotCount + kGenerations];
  std::size_t heldCount = 0;
  for (HazardSlot& slot : slots) {
    if (const FlatTipTable* named = slot.table.load())
      held[heldCount++] = named;
  }
  for (Generation& generation : generations_) {
    if (generation.readers.load() != 0)
      held[heldCount++] = generation.table.load();
  }
  std::size_t kept = 0;
  for (std::size_t r = 0; r < retiredCount_; ++r) {
    const FlatTipTable* old = retired_[r];
    bool inUse = false;
    for (std::size_t i = 0; i < heldCount; ++i) inUse = inUse || held[i] == old;
    if (inUse) {
      retired_[kept++] = old;
    } else {
      Release(old);
    }
  }
  retiredCount_ = kept;
}

PublishedTips::Hold::Hold(const PublishedTips& tips) {
  const FlatTipTable* table = tips.current_.load(std::memory_order_acquire);
  slot_ = ClaimSlot(table);
  if (slot_ == nullptr) {
    CountOnGeneration(tips);
    return;
  }
  // The table named in the slot counts only if it is still the current
  // one once named; otherwise name the newer one and check again.
  for (;;) {
    const FlatTipTable* now = tips.current_.load();
    if (now == table) break;
    table = now;
    slot_->store(table);
  }
  table_ = table;
}

// The slower way, for a reader that found every slot taken: one shared
// count, but no waiting. The count holds the generation's table only if
// the generation is still current once counted on; otherwise a publication
// came between, and the reader counts on the newer one.
void PublishedTips::Hold::CountOnGeneration(const PublishedTips& tips) {
  for (;;) {
    const std::size_t g = tips.currentGeneration_.load();
    Generation& generation = tips.generations_[g];
    generation.readers.fetch_add(1);
    if (tips.currentGeneration_.load() == g) {
      generationReaders_ = &generation.readers;
      table_ = generation.table.load();
      return;
    }
    generation.readers.fetch_sub(1);
  }
}

PublishedTips::Hold::~Hold() {
  if (slot_ != nullptr) {
    slot_->store(nullptr, std::memory_order_release);
  } else {
    generationReaders_->fetch_sub(1, std::memory_order_release);
  }
}

#if KESTNET_TEST_SEAMS
std::size_t PublishedTips::RetiredCountForTests() const {
  const platform::MutexGuard lock(publishMutex_);
  return retiredCount_;
}
#endif

}  // namespace kestnet
