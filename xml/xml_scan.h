// Byte searches of the parser. Almost every distance in a configuration
// file is short (a name, a tag, an indentation, a field value), so these are
// plain byte loops with no set-up.
#ifndef KESTNET_XML_XML_SCAN_H
#define KESTNET_XML_XML_SCAN_H

namespace kestnet {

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
