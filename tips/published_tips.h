// PublishedTips: the served table, read by any number of host threads
// without a lock while the synchronisation thread puts a new one in place.
//
// A published table never changes, so the only question is when an old one
// may be freed. Readers announce the table they are reading in a hazard
// slot: one of a fixed set of slots, each on a cache line of its own, which
// a thread claims for the length of one lookup (it starts at a slot given
// to it on its first lookup, so threads do not meet on one line). A reader
// thus writes only its own line: no shared counter and no reference count
// that every lookup of every thread would bounce between the cores.
//
// The publisher swaps the pointer, then frees each retired table that no
// slot names; one still being read waits for a later publication. The
// order of the steps (reader: announce, then check the pointer is still
// current; publisher: swap, then read the slots) makes sure that a table is
// either seen in a slot or never read after the swap.
#ifndef KESTNET_TIPS_PUBLISHED_TIPS_H
#define KESTNET_TIPS_PUBLISHED_TIPS_H

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/platform.h"
#include "tips/flat_tip_table.h"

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
  // never for readers. Allocates nothing, so it cannot fail.
  void Publish(std::unique_ptr<const FlatTipTable> table) noexcept;

  // As many readers as can hold tables at once; more wait for a free slot.
  static constexpr std::size_t kSlotCount = 64;

  // One reader's hold on the table current when it was made; the table
  // stays valid, and unchanged, until the hold ends. Never waits for a
  // publisher.
  class Hold {
   public:
    explicit Hold(const PublishedTips& tips);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    const FlatTipTable& operator*() const { return *table_; }
    const FlatTipTable* operator->() const { return table_; }

   private:
    std::atomic<const FlatTipTable*>* slot_;
    const FlatTipTable* table_;
  };

 private:
  std::atomic<const FlatTipTable*> current_;
  // A thread mutex: guards retired_ and serialises publishers; no reader
  // takes it.
  platform::Mutex* const publishMutex_;
  // Tables replaced while a reader held them. Each slot names one table at
  // most, so after a publication at most kSlotCount stay, and the next one
  // adds one.
  const FlatTipTable* retired_[kSlotCount + 1] = {};
  std::size_t retiredCount_ = 0;
};

}  // namespace kestnet

#endif  // KESTNET_TIPS_PUBLISHED_TIPS_H
