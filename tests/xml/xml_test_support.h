// Helpers of the XML tests: a one-line picture of a tree, a parse from a
// string, and a temporary folder that removes itself.
#ifndef KESTNET_TESTS_XML_XML_TEST_SUPPORT_H
#define KESTNET_TESTS_XML_XML_TEST_SUPPORT_H

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_folder.h"
#include "xml/xml_document.h"
#include "xml/xml_node.h"

namespace kestnet::test {

// The subtree under node as one line: an element is E(name), then each
// attribute as [name="value"], then "value" when it is not empty, then its
// children in braces; a comment is C(text). Children are separated by a
// space. The document itself shows only its children. A list of children
// whose links disagree (a child naming another parent or another previous
// sibling, or a last child that is not the last) shows "!links" after it,
// so every comparison of trees checks the links too.
inline std::string Dump(const XmlNode* node) {
  std::string out;
  if (node->type == XmlNodeType::Comment) {
    return out + "C(" + node->name + ")";
  }
  if (node->type != XmlNodeType::Document) {
    out += std::string("E(") + node->name + ")";
    for (const XmlAttribute* a = node->firstAttribute; a != nullptr;
         a = a->next) {
      out += std::string("[") + a->name + "=\"" + a->value + "\"]";
    }
    if (node->value[0] != '\0') out += std::string("\"") + node->value + "\"";
  }
  if (node->firstChild != nullptr) {
    std::string children;
    const XmlNode* previous = nullptr;
    bool linked = true;
    for (const XmlNode* c = node->firstChild; c != nullptr;
         c = c->nextSibling) {
      if (!children.empty()) children += ' ';
      children += Dump(c);
      linked = linked && c->parent == node && c->previousSibling == previous;
      previous = c;
    }
    if (!linked || node->lastChild != previous) children += " !links";
    out +=
        node->type == XmlNodeType::Document ? children : "{" + children + "}";
  }
  return out;
}

// Parses a copy of text (which may hold NUL bytes) into document.
inline bool ParseString(XmlDocument& document, const std::string& text) {
  std::unique_ptr<char[]> buffer(new char[text.size() > 0 ? text.size() : 1]);
  std::memcpy(buffer.get(), text.data(), text.size());
  return document.Parse(std::move(buffer), text.size());
}

// Files of a test live in a fresh folder, removed with all it holds.
using kestnet::testing::TempFolder;

}  // namespace kestnet::test

#endif  // KESTNET_TESTS_XML_XML_TEST_SUPPORT_H
