// PublishedTips: the served table, read by any number of host threads
// without a lock while the synchronisation thread puts a new one in place.
//
// Why no lock: a host looks tips up from its own threads, its window's
// among them, and a lookup must never wait, neither for another lookup nor
// for a run putting new tips in place; under a lock a host's dialog would
// stall behind every publication. So a lookup takes no lock and waits for
// nothing, and an old table stays until the last lookup that began on it
// is done.
//
// A published table never changes, so the only question is when an old one
// may be freed. Readers announce the table they are reading in a hazard
// slot: one of a fixed set of slots, each on a cache line of its own, which
// a thread claims for the length of one lookup (it starts at a slot given
// to it on its first lookup, so threads do not meet on one line). A reader
// thus writes only its own line: no shared counter and no reference count
// that every lookup of every thread would bounce between the cores.
//
// A reader that finds every slot taken never waits for one: it counts
// itself on the current generation instead, a counter shared by such
// readers and tied to the table published with it. Publish moves to a
// generation no reader counts itself on, so a generation names one table
// for as long as any reader counts on it.
//
// The publisher swaps the pointer, then frees each retired table that no
// slot and no counted generation names; one still being read waits for a
// later publication. The order of the steps (reader: announce, then check
// the pointer or generation is still current; publisher: swap, then read
// the slots and counts) makes sure that a table is either seen held or
// never read after the swap.
#ifndef KESTNET_MODEL_PUBLISHED_TIPS_H
#define KESTNET_MODEL_PUBLISHED_TIPS_H

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/platform.h"
#include "model/flat_tip_table.h"

namespace kestnet {

class PublishedTips {
 public:
  // Serves an empty table. Throws std::bad_alloc when the table or the
  // publishers' mutex cannot be made.
  PublishedTips();
  // Frees every table; no reader may be inside.
  ~PublishedTips();
  PublishedTips(const PublishedTips&) = delete;
  PublishedTips& operator=(const PublishedTips&) = delete;

  // Puts table in place of the served one (an empty table for nullptr) and
  // frees the old tables no reader holds. Publishers wait for each other,
  // and for readers in one case only: while every generation but the
  // current one is still counted on (readers beyond the slots, each inside
  // one lookup since before a publication), until one of those readers is
  // out. Allocates nothing, so it cannot fail.
  void Publish(std::unique_ptr<const FlatTipTable> table) noexcept;

  // Readers that hold tables at once in slots of their own; more share the
  // generation counts.
  static constexpr std::size_t kSlotCount = 64;
  // Generations of the readers beyond the slots: the current one and three
  // that readers who began before the last publications may still count
  // on.
  static constexpr std::size_t kGenerations = 4;

  // One reader's hold on the table current when it was made; the table
  // stays valid, and unchanged, until the hold ends. Never waits for a
  // publisher or another reader.
  class Hold {
   public:
    explicit Hold(const PublishedTips& tips);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    const FlatTipTable& operator*() const { return *table_; }
    const FlatTipTable* operator->() const { return table_; }

   private:
    void CountOnGeneration(const PublishedTips& tips);

    // The hold is announced in one of two places: the hazard slot it
    // claimed, or, when every slot was taken, the reader count of the
    // generation it read; the other stays null.
    std::atomic<const FlatTipTable*>* slot_ = nullptr;
    std::atomic<std::size_t>* generationReaders_ = nullptr;
    const FlatTipTable* table_ = nullptr;
  };

#if KESTNET_TEST_SEAMS
  // Tests only: the retired tables Publish keeps for their readers.
  std::size_t RetiredCountForTests() const;
#endif

 private:
  // Own cache lines: the counts are written by many readers, current_ read
  // by all of them.
  struct alignas(64) Generation {
    std::atomic<const FlatTipTable*> table{nullptr};
    std::atomic<std::size_t> readers{0};
  };

  alignas(64) std::atomic<const FlatTipTable*> current_;
  mutable Generation generations_[kGenerations];
  std::atomic<std::size_t> currentGeneration_{0};
  // A thread mutex: guards retired_ and serialises publishers; no reader
  // takes it.
  platform::Mutex* const publishMutex_;
  // Tables replaced while a reader held them. Each slot names one table at
  // most, and so does each generation but the current one, whose table is
  // the served one: after a publication at most kSlotCount +
  // kGenerations - 1 stay, and the next one adds one.
  const FlatTipTable* retired_[kSlotCount + kGenerations] = {};
  std::size_t retiredCount_ = 0;
};

}  // namespace kestnet

#endif  // KESTNET_MODEL_PUBLISHED_TIPS_H
