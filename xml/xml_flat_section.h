// A section of a loaded text read without a tree: XmlDocument::LoadFile can
// leave the children of one top-level element out of the tree, and
// XmlSectionReader then walks that element's text tag by tag, giving every
// name, attribute and text as the tree would have held it. Nothing is
// copied and nothing is written into the text, so a section can be read
// again.
#ifndef KESTNET_XML_XML_FLAT_SECTION_H
#define KESTNET_XML_XML_FLAT_SECTION_H

#include <cstddef>
#include <string_view>

namespace kestnet {

// The text between the start and end tags of the element left flat.
struct XmlFlatSection {
  char* begin = nullptr;
  char* end = nullptr;
  std::size_t children = 0;       // elements directly under it
  std::size_t grandchildren = 0;  // elements under those
};

// The start and end tags of the elements of a section, in the order of the
// text. Every text is cut at its first NUL byte, as the tree's texts are.
class XmlSectionReader {
 public:
  explicit XmlSectionReader(const XmlFlatSection& section);

  // Moves to the next start or end tag of an element; false at the end of
  // the section. Comments and declarations are passed over.
  bool Next();
  // True at a start tag (self-closing or not), false at an end tag.
  bool AtStart() const { return atStart_; }
  // At a start tag: whether it closes itself (no end tag follows).
  bool ClosesItself() const { return closesItself_; }
  // The depth of the element: 1 for a child of the section element.
  std::size_t Depth() const { return depth_; }
  // At a start tag: whether the element is named name.
  bool NameIs(std::string_view name) const;
  // At a start tag: the value of the first attribute named name, byte for
  // byte; false when there is none.
  bool FindAttribute(std::string_view name, std::string_view& value) const;
  // At an end tag: the element's text when it has no child element or
  // comment, as the tree keeps it; "" otherwise.
  std::string_view Text() const { return text_; }

 private:
  char* position_;
  char* end_;
  std::size_t open_ = 0;  // elements opened and not yet closed
  // The element opened last has had no child node yet.
  bool leaf_ = false;
  bool atStart_ = false;
  bool closesItself_ = false;
  std::size_t depth_ = 0;
  char* tag_ = nullptr;  // the start tag's token
  std::size_t tagLength_ = 0;
  char* nameStop_ = nullptr;
  // The first attributes of the start tag, as the scan found them; a tag
  // of more is scanned again for the others.
  struct Attribute {
    char* name;
    char* nameStop;
    char* value;
    char* close;
  };
  static constexpr std::size_t kKeptAttributes = 4;
  Attribute attributes_[kKeptAttributes];
  std::size_t attributeCount_ = 0;
  bool moreAttributes_ = false;
  std::string_view text_;
};

}  // namespace kestnet

#endif  // KESTNET_XML_XML_FLAT_SECTION_H
