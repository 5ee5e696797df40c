/*
 * Tip ids, values and field names are gathered as 32-bit offsets into growing text blocks, then
 * turned into a sorted table with an open-addressed hash index. BeginTip opens a tip, and AddField
 * extends the tip at the back of the array, so a tip's fields are contiguous. Build sorts and
 * removes repeats first, trims the blocks next, and fills the index last, because slots store
 * final tip positions. Lookups go from hash to slot to tip, then binary-search that tip's fields
 * by keyword id, which relies on the order PutInOrder left.
 */
#include "model/flat_tip_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "model/tip_id_hash.h"

namespace kestnet {

namespace {

// The slot of a tip comes from the hash's low bits; its high half is kept
// in the slot, so that a probe passes over other tips without reading them.
std::uint32_t SlotTag(std::uint64_t hash) {
  return static_cast<std::uint32_t>(hash >> 32);
}

}  // namespace

// --- TextBlock --------------------------------------------------------------

FlatTipTable::TextBlock::TextBlock(TextBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FlatTipTable::TextBlock& FlatTipTable::TextBlock::operator=(
    TextBlock&& other) noexcept {
  // Without this test, a self-assignment would free the block and then take the freed pointer back
  // as its own.
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

FlatTipTable::TextBlock::~TextBlock() { std::free(data_); }

// A failed realloc leaves the old block allocated, and data_ and capacity_ change only after
// success, so the block stays usable when this throws. At least one byte is requested because
// realloc with size zero may free the block and return null.
void FlatTipTable::TextBlock::Resize(std::size_t capacity) {
  void* const data = std::realloc(data_, capacity > 0 ? capacity : 1);
  if (data == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(data);
  capacity_ = capacity;
}

void FlatTipTable::TextBlock::Reserve(std::size_t bytes) {
  if (bytes > capacity_) Resize(bytes);
}

void FlatTipTable::TextBlock::Append(std::string_view piece) {
  // The size counts the terminator, so the next text starts right after this one's NUL. Growth at
  // least doubles: a first piece of 5 bytes needs 6 and gets 256, and the next growth gives 768
  // unless the piece needs more.
  const std::size_t needed = size_ + piece.size() + 1;
  if (needed > capacity_) Resize(std::max(needed, capacity_ * 2 + 256));
  if (!piece.empty()) std::memcpy(data_ + size_, piece.data(), piece.size());
  data_[size_ + piece.size()] = '\0';
  size_ = needed;
}

void FlatTipTable::TextBlock::Trim() {
  if (data_ != nullptr && capacity_ > size_) Resize(size_);
}

// --- Builder ----------------------------------------------------------------

struct FlatTipTable::Builder::NameIndex {
  // Holds only names whose index is 16 or higher; NameOf finds the earlier ones by scanning.
  std::unordered_map<std::string, std::uint32_t> indexes;
};

FlatTipTable::Builder::Builder() : nameIndex_(std::make_unique<NameIndex>()) {}

// Defined here, where NameIndex is complete, because unique_ptr must see the whole type to delete
// it.
FlatTipTable::Builder::~Builder() = default;

void FlatTipTable::Builder::Reserve(std::size_t tips, std::size_t fields,
                                    std::size_t textBytes) {
  table_.tips_.reserve(tips);
  table_.fields_.reserve(fields);
  table_.text_.Reserve(textBytes);
}

// Offsets are 32 bits to keep the arrays small; a 32-bit host cannot hold
// such a table anyway.
constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();

std::uint32_t FlatTipTable::Builder::Append(std::string_view piece) {
  const std::size_t offset = table_.text_.size();
  // Passing this test means offset + size + 1 is at most kLimit, so the block's size never exceeds
  // kLimit and the subtraction cannot wrap.
  if (piece.size() >= kLimit - offset) {
    throw std::length_error("tip table too large");
  }
  table_.text_.Append(piece);
  return static_cast<std::uint32_t>(offset);
}

// A table has a few names, met again and again in the same order: they are
// looked up one after the other, and only a table of many through a map.
std::uint32_t FlatTipTable::Builder::NameOf(std::string_view name) {
  constexpr std::size_t kScanned = 16;
  const std::vector<Name>& names = table_.names_;
  const char* const text = table_.nameText_.data();
  const std::size_t scanned = std::min(names.size(), kScanned);
  for (std::size_t i = 0; i < scanned; ++i) {
    if (names[i].length == name.size() &&
        std::memcmp(text + names[i].offset, name.data(), name.size()) == 0) {
      return static_cast<std::uint32_t>(i);
    }
  }
  auto& indexes = nameIndex_->indexes;
  // With 16 names or fewer the scan has already seen them all, so the map is skipped and no key
  // string is built. The 17th distinct name gets index 16 and is the first to enter the map.
  if (names.size() > kScanned) {
    const auto found = indexes.find(std::string(name));
    if (found != indexes.end()) return found->second;
  }
  TextBlock& nameText = table_.nameText_;
  if (name.size() >= kLimit - nameText.size()) {
    throw std::length_error("tip table too large");
  }
  const auto index = static_cast<std::uint32_t>(names.size());
  table_.names_.push_back(Name{static_cast<std::uint32_t>(nameText.size()),
                               static_cast<std::uint32_t>(name.size())});
  nameText.Append(name);
  if (index >= kScanned) indexes.emplace(std::string(name), index);
  return index;
}

void FlatTipTable::Builder::BeginTip(std::string_view tid) {
  // This bound keeps a tip's index plus one, the form a slot stores, well within 32 bits.
  if (table_.tips_.size() >= kLimit / 2) {
    throw std::length_error("tip table too large");
  }
  const std::uint32_t offset = Append(tid);
  table_.tips_.push_back(
      Tip{offset, static_cast<std::uint32_t>(tid.size()),
          static_cast<std::uint32_t>(table_.fields_.size()), 0});
}

// A tip must have been begun, since the count of the last tip is raised without a check. Repeated
// keyword ids are stored here as they come and are reduced to the last one by PutInOrder.
void FlatTipTable::Builder::AddField(std::uint32_t keywordId,
                                     std::string_view name,
                                     std::string_view value) {
  if (table_.fields_.size() >= kLimit - 1) {
    throw std::length_error("tip table too large");
  }
  const std::uint32_t nameIndex = NameOf(name);
  const std::uint32_t offset = Append(value);
  table_.fields_.push_back(FlatField{
      keywordId, offset, static_cast<std::uint32_t>(value.size()), nameIndex});
  ++table_.tips_.back().fieldCount;
}

// The tip's texts are the last ones appended, so they go with it.
void FlatTipTable::Builder::DropTip() {
  // The reference points into tips_, so both offsets are used before pop_back ends the tip's life.
  // Names first met in this tip stay in the name list, where later tips can reuse them.
  const Tip& tip = table_.tips_.back();
  table_.fields_.resize(tip.firstField);
  table_.text_.Truncate(tip.idOffset);
  table_.tips_.pop_back();
}

std::size_t FlatTipTable::Builder::FieldsOfTip() const {
  return table_.tips_.empty() ? 0 : table_.tips_.back().fieldCount;
}

void FlatTipTable::Builder::PutInOrder() {
  std::vector<Tip>& tips = table_.tips_;
  std::vector<FlatField>& fields = table_.fields_;
  const auto id = [this](const Tip& tip) { return table_.Text(tip.idOffset, tip.idLength); };
  const auto byId = [&id](const Tip& a, const Tip& b) { return id(a) < id(b); };
  const auto byKeyword = [](const FlatField& a, const FlatField& b) {
    return a.keywordId < b.keywordId;
  };
  // Strictly ascending ids, and keyword ids within each tip, need nothing
  // done; a check in one pass spares the sorts and their buffers.
  bool inOrder = true;
  for (std::size_t i = 0; inOrder && i < tips.size(); ++i) {
    // Equal neighbours fail this test as well, so a repeated id also leads to the sort, which is
    // where repeats are removed.
    if (i > 0 && !byId(tips[i - 1], tips[i])) inOrder = false;
    const FlatField* first = fields.data() + tips[i].firstField;
    for (std::uint32_t f = 1; inOrder && f < tips[i].fieldCount; ++f) {
      if (!byKeyword(first[f - 1], first[f])) inOrder = false;
    }
  }
  if (inOrder) return;

  // Stable sorts keep repeats in the order they came, so the last of each
  // run of equal keys is the one that stays. The texts of a repeat that
  // goes stay in the block: they take no more room than they did.
  std::stable_sort(tips.begin(), tips.end(), byId);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < tips.size(); ++i) {
    // After the sort, "not less than the next" means equal to it. Ids b, a, b become a, b, b; the
    // first b is skipped and the later one kept.
    if (i + 1 < tips.size() && !byId(tips[i], tips[i + 1])) continue;
    tips[kept++] = tips[i];
  }
  tips.resize(kept);
  std::vector<FlatField> ordered;
  ordered.reserve(fields.size());
  for (Tip& tip : tips) {
    FlatField* first = fields.data() + tip.firstField;
    FlatField* last = first + tip.fieldCount;
    std::stable_sort(first, last, byKeyword);
    // The old firstField was read into first above, so it can now be replaced by the position in
    // ordered. Only the ranges of kept tips are copied, which leaves out the fields of replaced
    // tips.
    tip.firstField = static_cast<std::uint32_t>(ordered.size());
    for (const FlatField* f = first; f != last; ++f) {
      if (f + 1 != last && f[1].keywordId == f->keywordId) continue;
      ordered.push_back(*f);
    }
    tip.fieldCount =
        static_cast<std::uint32_t>(ordered.size() - tip.firstField);
  }
  fields = std::move(ordered);
}

FlatTipTable FlatTipTable::Builder::Build() {
  PutInOrder();
  FlatTipTable table = std::move(table_);
  table_ = FlatTipTable();
  table.text_.Trim();
  table.nameText_.Trim();
  // The stored indexes refer to the names that have just left with the table, so they must not
  // survive into the next one.
  nameIndex_->indexes.clear();
  // Taken after Trim, which may move the block.
  const char* const text = table.text_.data();
  // An empty table keeps no slots, and FindHashed answers kNotFound for it before it computes a
  // mask.
  if (table.tips_.empty()) return table;
  // The count doubles until it is at least twice the number of tips: 3 tips give 8 slots and a
  // mask of 7. A power of two lets the mask stand in for a remainder, and the free half guarantees
  // that every probe ends.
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
    // An equal tag is only a hint, as different ids can share one; the length and bytes below
    // decide.
    if (slot.hash != tag) continue;
    const std::size_t index = slot.tipPlusOne - 1;
    const Tip& tip = tips_[index];
    if (tip.idLength == length &&
        std::memcmp(text_.data() + tip.idOffset, tid, length) == 0) {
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
  // The binary search needs strictly ascending keyword ids within the tip. It stops at the first
  // id not below the one sought, so the check after it tells a match from a gap or the end.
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
