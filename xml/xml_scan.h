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
    if (((*from == Bytes) || ...)) return from;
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
// Where the '<' and '>' of a text stand, one 64-byte block at a time.
//
// A parser that searches for each piece of markup from where the last one
// ended is one long chain: every search waits for the position that the one
// before it found. Here one block's compares give the positions of all its
// markup bytes at once, and each search is a bit search in the block's
// masks. Blocks are counted from the start of the text and looked at in
// order as the searches move forward; the last, partial block is copied
// into a padded buffer so that nothing past the text is read.
//
// While it looks at the blocks, the index also notes whether any byte of
// 0x80 or more went by, so that the encoding test of the text does not need
// a pass of its own over a file that is plain 7-bit text.
class MarkupIndex {
 public:
  MarkupIndex(char* text, char* end)
      : text_(text), size_(static_cast<std::size_t>(end - text)) {}

  // The first '<' in [from, end), or nullptr.
  char* NextOpen(char* from) {
    std::size_t at = static_cast<std::size_t>(from - text_);
    while (at < size_) {
      const std::size_t block = at & ~std::size_t{63};
      if (block != block_) Load(block);
      const std::uint64_t hits = opens_ & (~std::uint64_t{0} << (at - block));
      if (hits != 0) return text_ + block + __builtin_ctzll(hits);
      at = block + 64;
    }
    return nullptr;
  }
  // The first '>' in [from, end), or nullptr.
  char* NextClose(char* from) {
    std::size_t at = static_cast<std::size_t>(from - text_);
    while (at < size_) {
      const std::size_t block = at & ~std::size_t{63};
      if (block != block_) Load(block);
      const std::uint64_t hits = closes_ & (~std::uint64_t{0} << (at - block));
      if (hits != 0) return text_ + block + __builtin_ctzll(hits);
      at = block + 64;
    }
    return nullptr;
  }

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

  void Load(std::size_t block) {
    // Blocks come in order; one that skipped ahead would leave bytes that
    // were never looked at, so the text then counts as possibly high.
    if (block > covered_) highBytes_ = true;
    if (size_ - block < 64) {
      LoadLast(block);
    } else {
      Mask(text_ + block, block);
    }
  }

  // The last, partial block, through a copy padded with spaces (neither
  // '<' nor '>', and 7-bit).
  [[gnu::noinline]] void LoadLast(std::size_t block) {
    char padded[64];
    std::memset(padded, ' ', sizeof(padded));
    std::memcpy(padded, text_ + block, size_ - block);
    Mask(padded, block);
  }

  void Mask(const char* bytes, std::size_t block) {
    block_ = block;
    const __m128i open = _mm_set1_epi8('<');
    const __m128i close = _mm_set1_epi8('>');
    opens_ = 0;
    closes_ = 0;
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes) + i);
      any = _mm_or_si128(any, v);
      opens_ |= static_cast<std::uint64_t>(static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(v, open))))
                << (16 * i);
      closes_ |= static_cast<std::uint64_t>(static_cast<unsigned>(
                     _mm_movemask_epi8(_mm_cmpeq_epi8(v, close))))
                 << (16 * i);
    }
    if (block == covered_) {
      covered_ = size_ - block < 64 ? size_ : block + 64;
      if (_mm_movemask_epi8(any) != 0) highBytes_ = true;
    }
  }

  char* const text_;
  const std::size_t size_;
  std::size_t block_ = kNoBlock;  // the offset of the block in the masks
  std::uint64_t opens_ = 0;
  std::uint64_t closes_ = 0;
  std::size_t covered_ = 0;  // [0, covered_) was looked at
  bool highBytes_ = false;
};
#endif

}  // namespace kestnet

#endif  // KESTNET_XML_XML_SCAN_H
