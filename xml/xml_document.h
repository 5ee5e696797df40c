// XmlDocument: the root of a tree loaded from or saved to one file.
//
// A load keeps the file's bytes as the document's text and cuts names,
// values and comments in place by writing NUL bytes into it, so parsed nodes
// point into text and nothing is copied. text therefore lives as long as the
// tree parsed from it: until the next load, a failed load or destruction.
#ifndef KESTNET_XML_XML_DOCUMENT_H
#define KESTNET_XML_XML_DOCUMENT_H

#include <cstddef>
#include <memory>
#include <string>

#include "xml/xml_flat_section.h"
#include "xml/xml_node.h"

namespace kestnet {

// The declaration that starts every saved file: 23 bytes, no encoding.
inline constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\"?>\r\n";

// What XmlDocument::LoadFile found, so that its caller can tell the user
// why a file did not load (this layer logs nothing).
enum class XmlLoadResult {
  Loaded,
  Unreadable,  // cannot be opened or read whole, or is no regular file
  Utf8Text,    // refused: a UTF-8 byte-order mark, or well-formed UTF-8
               // holding a byte of 0x80 or more, where ANSI text belongs
  NotParsed,   // refused: too short, a UTF-16 byte-order mark, markup that
               // does not parse, or memory ran out
};

class XmlDocument final : public XmlNode {
 public:
  // An empty document of type Document, without text.
  XmlDocument();
  // Destroys the tree, then releases text.
  ~XmlDocument();

  // Reads the file whole and parses it; the process locale is left as it is.
  // Unreadable leaves the document as it was; a refused text leaves it
  // empty, without text. Throws std::bad_alloc when memory runs out.
  //
  // With a flatName, the children of the first top-level element of that
  // name get no nodes: the element stays in the tree without children or
  // text, and FlatSection gives its text for an XmlSectionReader. A tree
  // loaded so does not hold the whole file.
  XmlLoadResult LoadFile(const std::string& path,
                         const char* flatName = nullptr);
  // Empties the document, takes buffer as its text and builds the tree in
  // it. False when the text is refused or malformed; the document is then
  // empty and has no text. Throws std::bad_alloc when memory runs out.
  bool Parse(std::unique_ptr<char[]> buffer, std::size_t size);
  // True when text, loaded by Parse, would give a tree that WritesLike
  // this one. It builds no tree and writes nothing into text, so a text
  // about to be saved is checked without a copy.
  bool LoadsBackFrom(const std::string& text) const;
  // The declaration and the tree, as a file holds them. Throws
  // std::bad_alloc.
  std::string SavedText() const;
  // Writes savedText, this document's SavedText, in place of the file at
  // path in one step: the caller that checked the text saves it without
  // serialising the tree again. False, with the old file untouched, when the
  // file cannot be written (for instance a missing folder).
  bool SaveFile(const std::string& path, const std::string& savedText) const;
#if KESTNET_TEST_SEAMS
  // Tests only: SaveFile of SavedText.
  bool SaveFile(const std::string& path) const;
#endif

  // The text of the element the last load left flat; nullptr when it left
  // none. It lives as long as text.
  const XmlFlatSection* FlatSection() const {
    return hasFlat_ ? &flat_ : nullptr;
  }

  // The file text of the last successful load, NUL bytes written into it;
  // nullptr before the first load and after a failed one.
  std::unique_ptr<char[]> text;
  std::size_t textSize = 0;

 private:
  // Parse, telling why a text is refused (xml_parser.cpp).
  XmlLoadResult ParseText(std::unique_ptr<char[]> buffer, std::size_t size,
                          const char* flatName);

  XmlFlatSection flat_;
  bool hasFlat_ = false;
};

}  // namespace kestnet

#endif  // KESTNET_XML_XML_DOCUMENT_H
