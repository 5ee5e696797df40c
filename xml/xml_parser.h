// The steps of the in-place parser, exposed for the document and its tests.
// Only XmlDocument::Parse and XmlDocument::LoadFile are called from outside
// the XML layer.
#ifndef KESTNET_XML_XML_PARSER_H
#define KESTNET_XML_XML_PARSER_H

#include <cstddef>

#include "xml/xml_node.h"

namespace kestnet {

// Where the parser stands in the loaded text.
struct XmlParseState {
  char* position;     // the next unread byte
  char* end;          // one past the last byte of the text
  XmlNode* current;   // the node that new nodes are appended to
  std::size_t depth;  // elements opened and not yet closed
};

// One piece of markup: the bytes after its '<' up to (not including) the
// '>' that ends it. A comment's token keeps the two '-' before that '>'.
struct XmlToken {
  char* start;
  std::size_t length;
};

// Finds the next markup from state.position and moves the position past it;
// false, with the position unchanged, when no markup follows (no '<', no
// closing '>' or "-->", or the empty markup "<>").
bool NextMarkup(XmlParseState& state, XmlToken& token);

// Cuts the element name and the attributes of a start tag into element,
// writing NUL bytes into the token; true when the tag is self-closing.
bool ParseStartTag(char* token, std::size_t length, XmlNode* element);

// True when text is well-formed UTF-8 holding at least one byte of 0x80 or
// more; false for pure 7-bit text and for any malformed sequence.
bool IsUtf8Text(const char* text, std::size_t size);

}  // namespace kestnet

#endif  // KESTNET_XML_XML_PARSER_H
