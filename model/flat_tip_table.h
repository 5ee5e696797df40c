// FlatTipTable: the tips as the exports serve them, frozen once built.
//
// A Builder copies each tip id and value once, as it is handed over, into
// this read-only form, made for the lookups of the exports: every tip id and
// value in one block, each field name once in another, the tips and their
// fields in two arrays in tip-id order, and a hash index over the tip ids.
// A lookup then touches a few cache lines instead of walking a dozen tree
// nodes and their strings, the tip ids stay in ascending byte order for the
// list, and releasing a table is a handful of frees. Gathered in that form
// from the start, a table of tips that come in order (a file the library
// saved, a server's list) is built without a second copy of anything.
#ifndef KESTNET_MODEL_FLAT_TIP_TABLE_H
#define KESTNET_MODEL_FLAT_TIP_TABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kestnet {

// The empty text the table gives for an absent tip or field. Its data() is
// a NUL byte, so it is copied out like every other text, terminator and all.
inline constexpr std::string_view kEmptyText("", 0);

class FlatTipTable {
 public:
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

  class Builder;

  // No tips.
  FlatTipTable() = default;
  FlatTipTable(FlatTipTable&&) = default;
  FlatTipTable& operator=(FlatTipTable&&) = default;

  // Number of tips.
  std::size_t Size() const { return tips_.size(); }
  bool Empty() const { return tips_.empty(); }

  // Tip id of tip index (0 <= index < Size()), in ascending byte order; the
  // text is followed by a NUL byte.
  std::string_view TipId(std::size_t index) const;
  // Index of the tip whose id is tid byte for byte; kNotFound when absent.
  std::size_t Find(std::string_view tid) const;
  // The same for a NUL-terminated tid; kNotFound when absent.
  std::size_t Find(const char* tid) const;

  // Value of field keywordId of tip index; an empty view (not null data)
  // when the tip lacks the field. The text is followed by a NUL byte.
  std::string_view Value(std::size_t index, std::uint32_t keywordId) const;
  // Value of field keywordId of tip tid; "" when either is absent.
  std::string_view Value(const char* tid, std::uint32_t keywordId) const;

  // Calls visit(keywordId, name, value) for each field of tip index, in
  // ascending keyword id; the views last as long as the table.
  template <typename Visit>
  void ForEachField(std::size_t index, Visit&& visit) const {
    const Tip& tip = tips_[index];
    for (std::uint32_t i = 0; i < tip.fieldCount; ++i) {
      const FlatField& f = fields_[tip.firstField + i];
      const Name& name = names_[f.name];
      visit(f.keywordId,
            std::string_view(nameText_.data() + name.offset, name.length),
            Text(f.valueOffset, f.valueLength));
    }
  }

 private:
  struct Tip {
    std::uint32_t idOffset;  // into text_
    std::uint32_t idLength;
    std::uint32_t firstField;  // into fields_
    std::uint32_t fieldCount;
  };
  struct FlatField {
    std::uint32_t keywordId;  // ascending within a tip
    std::uint32_t valueOffset;
    std::uint32_t valueLength;
    std::uint32_t name;  // into names_
  };
  // A field name in nameText_; a table has a handful.
  struct Name {
    std::uint32_t offset;
    std::uint32_t length;
  };
  // One slot of the hash index: the tip id's hash beside the tip's index,
  // so that a collision is passed over without reading the tip. At 30,000
  // tips a lookup through it took 50-75 ns, a binary search over the
  // sorted ids 290 ns.
  struct Slot {
    std::uint32_t hash;
    std::uint32_t tipPlusOne;  // 0: empty slot
  };

  std::size_t FindHashed(const char* tid, std::size_t length) const;
  std::string_view Text(std::uint32_t offset, std::uint32_t length) const {
    return std::string_view(text_.data() + offset, length);
  }

  // Texts, each followed by a NUL, in a block grown and trimmed in place
  // where the C heap can (a large block is remapped, not copied), so that
  // room reserved for a load and never written is handed back.
  class TextBlock {
   public:
    TextBlock() = default;
    TextBlock(TextBlock&& other) noexcept;
    TextBlock& operator=(TextBlock&& other) noexcept;
    ~TextBlock();
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    void Reserve(std::size_t bytes);
    // Appends piece and a NUL.
    void Append(std::string_view piece);
    void Truncate(std::size_t size) { size_ = size; }
    void Trim();

   private:
    void Resize(std::size_t capacity);
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  TextBlock text_;          // tip ids and values
  std::vector<Tip> tips_;   // ascending byte order of the tip ids
  std::vector<FlatField> fields_;
  std::vector<Slot> slots_;  // a power of two, at most half full
  TextBlock nameText_;  // field names
  std::vector<Name> names_;
};

// Gathers tips in any order and freezes them. Every text is copied when it
// is passed, so a view need only last for the call. Throws std::bad_alloc
// when memory runs out, and std::length_error for 4 GiB of text or more.
class FlatTipTable::Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Makes room for about that many tips, fields and bytes of tip ids and
  // values in all, each text with its NUL, so that a builder told the sizes
  // up front grows no array while it gathers. Room that is never written
  // costs address space, not memory: an upper bound will do for textBytes.
  void Reserve(std::size_t tips, std::size_t fields, std::size_t textBytes = 0);
  // Starts a tip; the fields added next are its own. A later tip of the
  // same id takes the place of the earlier one, fields and all.
  void BeginTip(std::string_view tid);
  // Adds a field to the tip begun last; a later field of the same keyword
  // id replaces the earlier one.
  void AddField(std::uint32_t keywordId, std::string_view name,
                std::string_view value);
  // Forgets the tip begun last and its fields, as if it never began.
  void DropTip();
  // Fields added to the tip begun last, repeats included.
  std::size_t FieldsOfTip() const;

  // The table of every tip begun and not dropped, ordered by tip id. The
  // builder is empty afterwards.
  FlatTipTable Build();

 private:
  struct NameIndex;  // field name to its index in the table's names

  // Copies piece and a NUL to the end of the table's text; its offset.
  std::uint32_t Append(std::string_view piece);
  std::uint32_t NameOf(std::string_view name);
  // Sorts tips and fields and keeps the last of each repeat.
  void PutInOrder();

  FlatTipTable table_;  // gathered in its final form
  std::unique_ptr<NameIndex> nameIndex_;
};

}  // namespace kestnet

#endif  // KESTNET_MODEL_FLAT_TIP_TABLE_H
