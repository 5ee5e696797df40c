/*
 * Packs a map of tips into contiguous arrays and answers lookups from them without allocating. The
 * constructor does all the writing: it measures the map, copies the texts into one buffer, records
 * offsets and lengths, then builds a hash index over the ids. Both Find forms hash an id and share
 * one probe loop. The index they return selects the tip for Value, which searches that tip's own
 * run of fields by keyword id. ToTipTable turns the arrays back into maps.
 */
#include "core/flat_tip_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace kestnet {

namespace {

// FNV-1a: a byte loop is all short tip ids need, and the C-string form
// measures the text in the same pass.
constexpr std::uint32_t kHashSeed = 2166136261u;
constexpr std::uint32_t kHashPrime = 16777619u;

// Must give the same hash as HashCString for the same bytes: the constructor indexes ids with this
// one, while the C-string Find looks them up with the other.
std::uint32_t HashBytes(const char* data, std::size_t length) {
  std::uint32_t hash = kHashSeed;
  for (std::size_t i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(data[i])) * kHashPrime;
  }
  return hash;
}

std::uint32_t HashCString(const char* text, std::size_t& length) {
  std::uint32_t hash = kHashSeed;
  const char* at = text;
  for (; *at != '\0'; ++at) {
    hash = (hash ^ static_cast<unsigned char>(*at)) * kHashPrime;
  }
  length = static_cast<std::size_t>(at - text);
  return hash;
}

constexpr std::string_view kEmptyText("", 0);  // data() is a NUL byte

}  // namespace

FlatTipTable::FlatTipTable(const TipTable& tips) {
  std::size_t textSize = 0;
  std::size_t fieldCount = 0;
  for (const auto& [tid, fields] : tips) {
    // The sizes must add up to exactly what append writes later, NULs included, because append
    // checks no bounds. Id "ab" with one field, value "xyz" and name "n", takes 3 + 4 + 2 = 9
    // bytes.
    textSize += tid.size() + 1;
    for (const auto& entry : fields) {
      textSize += entry.second.value.size() + entry.second.name.size() + 2;
    }
    fieldCount += fields.size();
  }
  // Offsets are 32 bits to keep the arrays small; a 32-bit host cannot hold
  // such a table anyway.
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (textSize >= kLimit || fieldCount >= kLimit || tips.size() >= kLimit / 2) {
    throw std::length_error("tip table too large");
  }

  text_.reset(new char[textSize > 0 ? textSize : 1]);
  tips_.reserve(tips.size());
  fields_.reserve(fieldCount);
  std::size_t used = 0;
  auto append = [this, &used](const std::string& text) {
    const auto offset = static_cast<std::uint32_t>(used);
    std::memcpy(text_.get() + used, text.data(), text.size());
    used += text.size();
    text_[used++] = '\0';
    return offset;
  };
  for (const auto& [tid, fields] : tips) {
    tips_.push_back(Tip{append(tid), static_cast<std::uint32_t>(tid.size()),
                        static_cast<std::uint32_t>(fields_.size()),
                        static_cast<std::uint32_t>(fields.size())});
    // The id and the values side by side, so that a lookup reads one
    // stretch; the names, read only to rebuild the maps, after them.
    for (const auto& [keywordId, field] : fields) {
      // Fields go in as the map yields them, ascending by keyword id, which the binary search in
      // Value depends on. The name offset stays 0 until the second pass below.
      fields_.push_back(
          FlatField{keywordId, append(field.value),
                    static_cast<std::uint32_t>(field.value.size()), 0,
                    static_cast<std::uint32_t>(field.name.size())});
    }
    FlatField* flat = fields_.data() + tips_.back().firstField;
    for (const auto& entry : fields)
      (flat++)->nameOffset = append(entry.second.name);
  }

  if (tips_.empty()) return;
  // A power of two lets the mask replace a modulo, and twice the tip count guarantees the empty
  // slots that end a probe. Three tips give 8 slots and mask 7.
  std::size_t slotCount = 2;
  while (slotCount < 2 * tips_.size()) slotCount *= 2;
  slots_.assign(slotCount, Slot{0, 0});
  const std::size_t mask = slotCount - 1;
  for (std::size_t i = 0; i < tips_.size(); ++i) {
    const Tip& tip = tips_[i];
    const std::uint32_t hash =
        HashBytes(text_.get() + tip.idOffset, tip.idLength);
    std::size_t at = hash & mask;
    while (slots_[at].tipPlusOne != 0) at = (at + 1) & mask;
    // Stored as index + 1 because 0 marks an empty slot.
    slots_[at] = Slot{hash, static_cast<std::uint32_t>(i + 1)};
  }
}

std::string_view FlatTipTable::TipId(std::size_t index) const {
  const Tip& tip = tips_[index];
  return Text(tip.idOffset, tip.idLength);
}

std::size_t FlatTipTable::FindHashed(const char* tid, std::size_t length,
                                     std::uint32_t hash) const {
  // An empty table has no slots, so the mask below would wrap and the probe would read out of
  // bounds.
  if (slots_.empty()) return kNotFound;
  const std::size_t mask = slots_.size() - 1;
  // Linear probing in a table at most half full ends at an empty slot
  // after a probe or two.
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.tipPlusOne == 0) return kNotFound;
    if (slot.hash != hash) continue;
    const std::size_t index = slot.tipPlusOne - 1;
    const Tip& tip = tips_[index];
    // Equal hashes don't prove equal ids. Comparing lengths first keeps memcmp inside both texts.
    if (tip.idLength == length &&
        std::memcmp(text_.get() + tip.idOffset, tid, length) == 0) {
      return index;
    }
  }
}

std::size_t FlatTipTable::Find(std::string_view tid) const {
  return FindHashed(tid.data(), tid.size(), HashBytes(tid.data(), tid.size()));
}

std::size_t FlatTipTable::Find(const char* tid) const {
  std::size_t length = 0;
  const std::uint32_t hash = HashCString(tid, length);
  return FindHashed(tid, length, hash);
}

// The index must come from a successful Find; it is not checked here. With keyword ids 2, 5 and 9,
// asking for 6 stops at 9, which differs, so the result is the empty text.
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

TipTable FlatTipTable::ToTipTable() const {
  TipTable table;
  for (const Tip& tip : tips_) {
    FieldTable fields;
    for (std::uint32_t i = 0; i < tip.fieldCount; ++i) {
      const FlatField& f = fields_[tip.firstField + i];
      // Entries were stored in map order, so the end is always the right hint and each insertion
      // takes amortised constant time.
      fields.emplace_hint(
          fields.end(), f.keywordId,
          Field{std::string(Text(f.nameOffset, f.nameLength)),
                std::string(Text(f.valueOffset, f.valueLength))});
    }
    table.emplace_hint(table.end(),
                       std::string(Text(tip.idOffset, tip.idLength)),
                       std::move(fields));
  }
  return table;
}

}  // namespace kestnet
