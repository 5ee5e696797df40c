#include "model/flat_tip_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "model/tip_id_hash.h"

namespace kestnet {

namespace {

// The slot of a tip comes from the hash's low bits; its high half is kept
// in the slot, so that a probe passes over other tips without reading them.
std::uint32_t SlotTag(std::uint64_t hash) {
  return static_cast<std::uint32_t>(hash >> 32);
}

}  // namespace

// --- Builder ----------------------------------------------------------------

void FlatTipTable::Builder::Reserve(std::size_t tips, std::size_t fields) {
  tips_.reserve(tips);
  fields_.reserve(fields);
}

void FlatTipTable::Builder::BeginTip(std::string_view tid) {
  tips_.push_back(PendingTip{tid, fields_.size(), 0});
}

void FlatTipTable::Builder::AddField(std::uint32_t keywordId,
                                     std::string_view name,
                                     std::string_view value) {
  fields_.push_back(PendingField{keywordId, name, value});
  ++tips_.back().fieldCount;
}

void FlatTipTable::Builder::DropTip() {
  fields_.resize(tips_.back().firstField);
  tips_.pop_back();
}

std::size_t FlatTipTable::Builder::FieldsOfTip() const {
  return tips_.empty() ? 0 : tips_.back().fieldCount;
}

FlatTipTable FlatTipTable::Builder::Build() {
  // Stable sorts keep repeats in the order they came, so the last of each
  // run of equal keys is the one that stays.
  std::vector<std::uint32_t> order(tips_.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = static_cast<std::uint32_t>(i);
  }
  // Tips and fields mostly come in order already (a file the library
  // saved, a server's list); a check in one pass then spares the sort and
  // its buffer.
  const auto byId = [this](std::uint32_t a, std::uint32_t b) {
    return tips_[a].id < tips_[b].id;
  };
  if (!std::is_sorted(order.begin(), order.end(), byId)) {
    std::stable_sort(order.begin(), order.end(), byId);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && tips_[order[i + 1]].id == tips_[order[i]].id) {
      continue;
    }
    order[kept++] = order[i];
  }
  order.resize(kept);

  std::size_t textSize = 0;
  std::size_t fieldCount = 0;
  for (const std::uint32_t t : order) {
    PendingTip& tip = tips_[t];
    PendingField* first = fields_.data() + tip.firstField;
    PendingField* last = first + tip.fieldCount;
    const auto byKeyword = [](const PendingField& a, const PendingField& b) {
      return a.keywordId < b.keywordId;
    };
    if (!std::is_sorted(first, last, byKeyword)) {
      std::stable_sort(first, last, byKeyword);
    }
    PendingField* out = first;
    for (PendingField* f = first; f != last; ++f) {
      if (f + 1 != last && f[1].keywordId == f->keywordId) continue;
      *out++ = *f;
    }
    tip.fieldCount = static_cast<std::size_t>(out - first);
    textSize += tip.id.size() + 1;
    for (const PendingField* f = first; f != out; ++f) {
      textSize += f->value.size() + f->name.size() + 2;
    }
    fieldCount += tip.fieldCount;
  }
  // Offsets are 32 bits to keep the arrays small; a 32-bit host cannot hold
  // such a table anyway.
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (textSize >= kLimit || fieldCount >= kLimit ||
      order.size() >= kLimit / 2) {
    throw std::length_error("tip table too large");
  }

  FlatTipTable table;
  table.text_.reset(new char[textSize > 0 ? textSize : 1]);
  table.tips_.reserve(order.size());
  table.fields_.reserve(fieldCount);
  char* const text = table.text_.get();
  std::size_t used = 0;
  auto append = [text, &used](std::string_view piece) {
    const auto offset = static_cast<std::uint32_t>(used);
    if (!piece.empty()) std::memcpy(text + used, piece.data(), piece.size());
    used += piece.size();
    text[used++] = '\0';
    return offset;
  };
  for (const std::uint32_t t : order) {
    const PendingTip& tip = tips_[t];
    table.tips_.push_back(Tip{append(tip.id),
                              static_cast<std::uint32_t>(tip.id.size()),
                              static_cast<std::uint32_t>(table.fields_.size()),
                              static_cast<std::uint32_t>(tip.fieldCount)});
    // The id and the values side by side, so that a lookup reads one
    // stretch; the names, read only to rebuild the maps, after them.
    const PendingField* first = fields_.data() + tip.firstField;
    const PendingField* last = first + tip.fieldCount;
    for (const PendingField* f = first; f != last; ++f) {
      table.fields_.push_back(
          FlatField{f->keywordId, append(f->value),
                    static_cast<std::uint32_t>(f->value.size()), 0,
                    static_cast<std::uint32_t>(f->name.size())});
    }
    FlatField* flat = table.fields_.data() + table.tips_.back().firstField;
    for (const PendingField* f = first; f != last; ++f) {
      (flat++)->nameOffset = append(f->name);
    }
  }
  tips_.clear();
  fields_.clear();

  if (table.tips_.empty()) return table;
  std::size_t slotCount = 2;
  while (slotCount < 2 * table.tips_.size()) slotCount *= 2;
  table.slots_.assign(slotCount, Slot{0, 0});
  const std::size_t mask = slotCount - 1;
  for (std::size_t i = 0; i < table.tips_.size(); ++i) {
    const Tip& tip = table.tips_[i];
    const std::uint64_t hash = HashTipId(text + tip.idOffset, tip.idLength);
    std::size_t at = static_cast<std::size_t>(hash) & mask;
    while (table.slots_[at].tipPlusOne != 0) at = (at + 1) & mask;
    table.slots_[at] = Slot{SlotTag(hash), static_cast<std::uint32_t>(i + 1)};
  }
  return table;
}

// --- FlatTipTable -----------------------------------------------------------

std::string_view FlatTipTable::TipId(std::size_t index) const {
  const Tip& tip = tips_[index];
  return Text(tip.idOffset, tip.idLength);
}

std::size_t FlatTipTable::FindHashed(const char* tid,
                                     std::size_t length) const {
  if (slots_.empty()) return kNotFound;
  const std::uint64_t hash = HashTipId(tid, length);
  const std::uint32_t tag = SlotTag(hash);
  const std::size_t mask = slots_.size() - 1;
  // Linear probing in a table at most half full ends at an empty slot
  // after a probe or two.
  for (std::size_t at = static_cast<std::size_t>(hash) & mask;;
       at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.tipPlusOne == 0) return kNotFound;
    if (slot.hash != tag) continue;
    const std::size_t index = slot.tipPlusOne - 1;
    const Tip& tip = tips_[index];
    if (tip.idLength == length &&
        std::memcmp(text_.get() + tip.idOffset, tid, length) == 0) {
      return index;
    }
  }
}

std::size_t FlatTipTable::Find(std::string_view tid) const {
  return FindHashed(tid.data(), tid.size());
}

std::size_t FlatTipTable::Find(const char* tid) const {
  return FindHashed(tid, std::strlen(tid));
}

std::string_view FlatTipTable::Value(std::size_t index,
                                     std::uint32_t keywordId) const {
  const Tip& tip = tips_[index];
  const FlatField* first = fields_.data() + tip.firstField;
  const FlatField* last = first + tip.fieldCount;
  const FlatField* field = std::lower_bound(
      first, last, keywordId,
      [](const FlatField& f, std::uint32_t id) { return f.keywordId < id; });
  if (field == last || field->keywordId != keywordId) return kEmptyText;
  return Text(field->valueOffset, field->valueLength);
}

std::string_view FlatTipTable::Value(const char* tid,
                                     std::uint32_t keywordId) const {
  const std::size_t index = Find(tid);
  return index == kNotFound ? kEmptyText : Value(index, keywordId);
}

}  // namespace kestnet
