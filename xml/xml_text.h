// Owned texts of the tree: heap copies with their terminator.
//
// Every owned copy, and the static empty text, is followed by enough spare
// bytes that a 16-byte load from any position up to its terminator stays
// inside the allocation. The writer copies texts with such loads instead of
// measuring each one first.
#ifndef KESTNET_XML_XML_TEXT_H
#define KESTNET_XML_XML_TEXT_H

#include <cstddef>

namespace kestnet {

// Spare bytes behind the terminator of an owned text (zeros).
constexpr std::size_t kTextPadding = 15;

// A new heap copy of text with its terminator and the padding; a nullptr
// text copies as "". Throws std::bad_alloc when memory is exhausted.
char* CopyText(const char* text);
// Releases a copy made by CopyText.
inline void ReleaseText(const char* text) { delete[] text; }

}  // namespace kestnet

#endif  // KESTNET_XML_XML_TEXT_H
