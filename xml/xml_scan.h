// Byte searches of the parser. The distances inside a tag are short (a
// name, an attribute), so ScanTo is a plain byte loop with no set-up. The
// search for the next '<' or '>' crosses whole texts and lines, and there
// the C library's search pays: with it the load of 100,000 tips took 50 ms,
// not 60.
#ifndef KESTNET_XML_XML_SCAN_H
#define KESTNET_XML_XML_SCAN_H

#include <cstddef>
#include <cstring>

namespace kestnet {

// The first byte in [from, to) that is byte, or to.
inline char* FindByte(char* from, char* to, char byte) {
  if (from >= to) return to;
  void* const found =
      std::memchr(from, byte, static_cast<std::size_t>(to - from));
  return found != nullptr ? static_cast<char*>(found) : to;
}

// The first byte in [from, to) that is one of Bytes, or to.
template <char... Bytes>
inline char* ScanTo(char* from, char* to) {
  for (; from < to; ++from) {
    if ((false || ... || (*from == Bytes))) return from;
  }
  return to;
}

}  // namespace kestnet

#endif  // KESTNET_XML_XML_SCAN_H
