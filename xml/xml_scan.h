// Byte searches of the parser. Almost every distance in a configuration
// file is short (a name, a tag, an indentation, a field value), so what
// counts is the cost of one search, not its speed over long runs: these test
// 16 bytes at once from the first byte on and have no set-up. The vector
// forms are used where the compiler targets SSE2 (every x86-64 build); the
// others fall back to plain loops with the same results (a build can ask
// for those with KESTNET_XML_NO_VECTOR_SCAN, so that tests cover them too).
#ifndef KESTNET_XML_XML_SCAN_H
#define KESTNET_XML_XML_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(KESTNET_XML_NO_VECTOR_SCAN)
#include <emmintrin.h>
#define KESTNET_XML_VECTOR_SCAN 1
#endif

namespace kestnet {

// The first byte equal to Byte in [from, end), or nullptr.
template <char Byte>
inline char* FindByte(char* from, char* end) {
#if defined(KESTNET_XML_VECTOR_SCAN)
  const __m128i pattern = _mm_set1_epi8(Byte);
  while (end - from >= 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const unsigned hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
    if (hits != 0) return from + __builtin_ctz(hits);
    from += 16;
  }
#endif
  for (; from < end; ++from) {
    if (*from == Byte) return from;
  }
  return nullptr;
}

// The first byte in [from, to) that is one of Bytes, or to.
template <char... Bytes>
inline char* ScanTo(char* from, char* to) {
  for (; from < to; ++from) {
    if ((false || ... || (*from == Bytes))) return from;
  }
  return to;
}

#if defined(KESTNET_XML_VECTOR_SCAN)
// Where the bytes of interest inside a start tag stand: bit i of a mask is
// set when byte i of the window from the tag's first byte is that byte.
// Bits at and beyond the tag's length are clear.
struct TagMasks {
  std::uint64_t space;
  std::uint64_t slash;
  std::uint64_t equals;
  std::uint64_t quote;
};

// The masks of a tag of length bytes; Vectors 16-byte loads from token must
// be readable and length < 16 * Vectors.
template <int Vectors>
inline TagMasks MaskTag(const char* token, std::size_t length) {
  TagMasks masks{0, 0, 0, 0};
  for (int i = 0; i < Vectors; ++i) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(token) + i);
    const auto bits = [&bytes](char byte) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte)))));
    };
    masks.space |= bits(' ') << (16 * i);
    masks.slash |= bits('/') << (16 * i);
    masks.equals |= bits('=') << (16 * i);
    masks.quote |= bits('"') << (16 * i);
  }
  const std::uint64_t inside = (std::uint64_t{1} << length) - 1;
  masks.space &= inside;
  masks.slash &= inside;
  masks.equals &= inside;
  masks.quote &= inside;
  return masks;
}
#endif

#if defined(KESTNET_XML_VECTOR_SCAN)
// The '<' and '>' of one 64-byte block, and whether it holds a byte of 0x80
// or more.
struct BlockMasks {
  std::uint64_t opens;
  std::uint64_t closes;
  bool high;
};

inline BlockMasks MaskBlock(const char* bytes) {
  const __m128i open = _mm_set1_epi8('<');
  const __m128i close = _mm_set1_epi8('>');
  BlockMasks masks{0, 0, false};
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes) + i);
    any = _mm_or_si128(any, v);
    masks.opens |= static_cast<std::uint64_t>(static_cast<unsigned>(
                       _mm_movemask_epi8(_mm_cmpeq_epi8(v, open))))
                   << (16 * i);
    masks.closes |= static_cast<std::uint64_t>(static_cast<unsigned>(
                        _mm_movemask_epi8(_mm_cmpeq_epi8(v, close))))
                    << (16 * i);
  }
  masks.high = _mm_movemask_epi8(any) != 0;
  return masks;
}

// Copies the size (< 64) bytes of a last, partial block into padded and
// fills the rest with spaces (neither '<' nor '>', and 7-bit). Kept out of
// line: it runs once per text.
[[gnu::noinline]] inline void PadLastBlock(char* padded, const char* bytes,
                                           std::size_t size) {
  std::memset(padded, ' ', 64);
  std::memcpy(padded, bytes, size);
}

// Where the '<' and '>' of a text stand, one 64-byte block at a time.
//
// A parser that searches for each piece of markup from where the last one
// ended is one long chain: every search waits for the position that the one
// before it found. Here one block's compares give the positions of all its
// markup bytes at once, and the searches walk them in order: the index
// keeps the marks ('<' and '>' alike) not yet passed, and each search takes
// the lowest one and clears it. In a file where '<' and '>' alternate, as in
// any file the writer makes, every search takes exactly one mark, so the
// chain from one search to the next is a single bit operation. A search from
// any other place than where the last one ended first drops the marks
// before it. Blocks are counted from the start of the text and looked at in
// order; the last, partial block is copied into a padded buffer so that
// nothing past the text is read.
//
// While it looks at the blocks, the index also notes whether any byte of
// 0x80 or more went by, so that the encoding test of the text does not need
// a pass of its own over a file that is plain 7-bit text.
//
// The parser keeps the index as a local object and every member function
// is inlined, so that its state can stay in registers: the NUL bytes that
// the parser writes through char pointers would otherwise make the compiler
// reload it from memory after each store. Those NUL bytes all go before the
// place where the last search ended, so a block read after them still gives
// the true marks for everything the searches have yet to pass.
class MarkupIndex {
 public:
  MarkupIndex(char* text, char* end)
      : text_(text), size_(static_cast<std::size_t>(end - text)) {}

  // The first '<' in [from, end), or nullptr.
  char* NextOpen(char* from) { return Next<true>(from); }
  // The first '>' in [from, end), or nullptr.
  char* NextClose(char* from) { return Next<false>(from); }

  // True when the text may hold a byte of 0x80 or more: one went by in the
  // blocks looked at, or the rest of the text holds one.
  bool MayHoldHighBytes() const {
    if (highBytes_) return true;
    const auto* rest = reinterpret_cast<const unsigned char*>(text_);
    for (std::size_t i = covered_; i < size_; ++i) {
      if (rest[i] >= 0x80) return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kNoBlock = ~std::size_t{0};

  template <bool Opens>
  char* Next(char* from) {
    if (from != cursor_) Seek(from);
    for (;;) {
      while (marks_ == 0) {
        // The marks of the block are used up: the next block, if any.
        const std::size_t next = block_ + 64;
        if (next >= size_) {
          cursor_ = nullptr;  // marks of the other kind may have gone by
          return nullptr;
        }
        Load(next);
        marks_ = opens_ | closes_;
      }
      const std::uint64_t lowest = marks_ & (~marks_ + 1);
      marks_ &= marks_ - 1;
      if (((opens_ & lowest) != 0) == Opens) {
        char* found = text_ + block_ + __builtin_ctzll(lowest);
        cursor_ = found + 1;
        return found;
      }
    }
  }

  // Puts the index at from: the marks of from's block that stand at or
  // after it. From at or past the end leaves no marks and no block to come.
  void Seek(char* from) {
    cursor_ = from;
    const std::size_t at = static_cast<std::size_t>(from - text_);
    if (at >= size_) {
      marks_ = 0;
      block_ = size_;  // no block follows
      return;
    }
    const std::size_t block = at & ~std::size_t{63};
    if (block != block_) Load(block);
    marks_ = (opens_ | closes_) & (~std::uint64_t{0} << (at - block));
  }

  void Load(std::size_t block) {
    // Blocks come in order; one that skipped ahead would leave bytes that
    // were never looked at, so the text then counts as possibly high.
    if (block > covered_) highBytes_ = true;
    BlockMasks masks;
    if (size_ - block < 64) {
      char padded[64];
      PadLastBlock(padded, text_ + block, size_ - block);
      masks = MaskBlock(padded);
    } else {
      masks = MaskBlock(text_ + block);
    }
    block_ = block;
    opens_ = masks.opens;
    closes_ = masks.closes;
    if (block == covered_) {
      covered_ = size_ - block < 64 ? size_ : block + 64;
      if (masks.high) highBytes_ = true;
    }
  }

  char* const text_;
  const std::size_t size_;
  char* cursor_ = nullptr;        // where the last search ended
  std::size_t block_ = kNoBlock;  // the offset of the block in the masks
  std::uint64_t opens_ = 0;
  std::uint64_t closes_ = 0;
  std::uint64_t marks_ = 0;  // the marks of the block at or after cursor_
  std::size_t covered_ = 0;  // [0, covered_) was looked at
  bool highBytes_ = false;
};
#endif

}  // namespace kestnet

#endif  // KESTNET_XML_XML_SCAN_H
