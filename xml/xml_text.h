// Owned texts of the tree: heap copies with their terminator.
#ifndef KESTNET_XML_XML_TEXT_H
#define KESTNET_XML_XML_TEXT_H

#include <cstddef>

namespace kestnet {

// A new heap copy of text with its terminator; a nullptr text copies as
// "". Throws std::bad_alloc when memory is exhausted.
char* CopyText(const char* text);
// Releases a copy made by CopyText.
inline void ReleaseText(const char* text) { delete[] text; }

}  // namespace kestnet

#endif  // KESTNET_XML_XML_TEXT_H
