// Fuzz target: any bytes through XmlDocument::Parse, then the round trip
// that the writer promises for every tree the parser makes.
//
// A tree that parsed is saved to memory (the declaration, then Write at
// level -1); that text must parse again and save as the same bytes. Markup
// bytes inside a text cannot come from the parser (it cuts every name,
// value and comment at them), so only two trees are let off:
//  - an element without a name ("< >", or a name that starts with a NUL
//    byte): the writer can only put out "</>" or "<>", which read back as an
//    end tag or as no markup at all;
//  - a tree whose saved text is well-formed UTF-8 holding a byte of 0x80 or
//    more, while the input was not (the dropped text between elements held
//    the bytes that broke the UTF-8): the parser refuses such a text. The
//    configuration store marks those trees before it saves them.
//
// LoadsBackFrom, which checks a text against the tree without parsing it
// into a second one, agrees with that parse and WritesLike. Three more
// properties along the way: the byte-wise UTF-8 test agrees with
// a plain reading of its rule, trailing spaces change nothing (no scan may
// depend on how many bytes follow the markup it reads), and the tree's
// sibling links agree both ways.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "xml/xml_document.h"
#include "xml/xml_parser.h"

namespace {

using kestnet::XmlDocument;
using kestnet::XmlNode;
using kestnet::XmlNodeType;
using kestnet::fuzz::Check;
using kestnet::fuzz::ParseCopy;
using kestnet::fuzz::SavedText;

// The UTF-8 rule read straight: every lead byte followed by the right
// number of continuation bytes, and at least one byte of 0x80 or more.
bool ReadsAsUtf8(const unsigned char* text, std::size_t size) {
  bool high = false;
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = text[i];
    std::size_t following;
    if (lead < 0x80) {
      following = 0;
    } else if (lead >= 0xC0 && lead < 0xE0) {
      following = 1;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      following = 2;
    } else if (lead >= 0xF0 && lead < 0xF8) {
      following = 3;
    } else {
      return false;
    }
    if (lead >= 0x80) high = true;
    if (size - i - 1 < following) return false;
    for (std::size_t k = 1; k <= following; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return false;
    }
    i += following + 1;
  }
  return high;
}

// True when keep holds for every node under root; walks without
// recursion, as deep as the parser nests.
template <typename Keep>
bool EveryNode(const XmlNode& root, Keep keep) {
  const XmlNode* node = root.firstChild;
  while (node != nullptr) {
    if (!keep(*node)) return false;
    if (node->firstChild != nullptr) {
      node = node->firstChild;
      continue;
    }
    while (node != &root && node->nextSibling == nullptr) node = node->parent;
    node = node == &root ? nullptr : node->nextSibling;
  }
  return true;
}

bool HasUnnamedElement(const XmlNode& root) {
  return !EveryNode(root, [](const XmlNode& node) {
    return node.type != XmlNodeType::Element || node.name[0] != '\0';
  });
}

// True when every node stands where its parent and its siblings say: the
// links agree both ways.
bool LinksHold(const XmlNode& root) {
  const auto ends = [](const XmlNode& node) {
    return (node.firstChild == nullptr) == (node.lastChild == nullptr);
  };
  return ends(root) && EveryNode(root, [&ends](const XmlNode& node) {
           const XmlNode* parent = node.parent;
           const XmlNode* before = node.previousSibling;
           const XmlNode* after = node.nextSibling;
           return parent != nullptr && ends(node) &&
                  (before != nullptr ? before->nextSibling == &node &&
                                           before->parent == parent
                                     : parent->firstChild == &node) &&
                  (after != nullptr ? after->previousSibling == &node
                                    : parent->lastChild == &node);
         });
}

bool HoldsMarkupDeclaration(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == '<' && data[i + 1] == '!') return true;
  }
  return false;
}

}  // namespace

void kestnet::fuzz::TestOneInput(const std::uint8_t* data, std::size_t size) {
  Check(kestnet::IsUtf8Text(reinterpret_cast<const char*>(data), size) ==
            ReadsAsUtf8(data, size),
        "IsUtf8Text follows the UTF-8 rule");

  XmlDocument document;
  const bool parsed = ParseCopy(document, data, size);
  if (!parsed) {
    Check(document.firstChild == nullptr && document.text == nullptr,
          "a failed parse leaves the document empty and without text");
  }
  Check(LinksHold(document), "the parsed tree is linked both ways");
  const std::string saved = parsed ? SavedText(document) : std::string();

  // Only a comment's "<!--" makes the parse depend on how many bytes follow
  // a '<' (under seven, it is no comment form); without "<!" spaces at the
  // end are text outside every element.
  if (size >= 3 && !HoldsMarkupDeclaration(data, size)) {
    std::string padded(reinterpret_cast<const char*>(data), size);
    padded.append(64, ' ');
    XmlDocument spaced;
    Check(ParseCopy(spaced, padded.data(), padded.size()) == parsed,
          "trailing spaces do not change whether the text parses");
    if (parsed) {
      Check(SavedText(spaced) == saved,
            "trailing spaces do not change the tree");
    }
  }

  if (!parsed) return;
  XmlDocument reloaded;
  const bool reparsed = ParseCopy(reloaded, saved.data(), saved.size());
  Check(document.LoadsBackFrom(saved) ==
            (reparsed && reloaded.WritesLike(document)),
        "LoadsBackFrom agrees with a parse of the saved text");
  Check(document.LoadsBackFrom(
            std::string(reinterpret_cast<const char*>(data), size)),
        "a parsed text loads back into its own tree");
  if (kestnet::IsUtf8Text(saved.data(), saved.size())) {
    Check(!reparsed, "a saved text that reads as UTF-8 is refused");
    return;
  }
  if (HasUnnamedElement(document)) return;
  Check(reparsed, "the saved text of a parsed tree parses again");
  Check(SavedText(reloaded) == saved,
        "the reloaded tree saves as the same bytes");
}
