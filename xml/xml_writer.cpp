// The writer: one fixed layout, byte for byte. A declaration line, one node
// per line where an element has children, a TAB per level, CR LF line ends,
// empty elements self-closing, and nothing escaped: texts go out exactly as
// the tree holds them, and the parser reads this layout back.
#include <cstdint>
#include <cstring>
#include <string>

#include "xml/xml_node.h"

namespace kestnet {

namespace {

// Indentation stops growing at this depth. The parser drops the text around
// child nodes, so the TABs never come back into the tree, and without the
// limit a file of a million nested elements would need some 10^12 bytes of
// TABs. Every file of sensible depth keeps its layout exactly.
constexpr std::int64_t kMaxIndentTabs = 32;
const char kTabs[] =
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
static_assert(sizeof(kTabs) - 1 == kMaxIndentTabs, "one TAB per level");

inline void Append(std::string& out, const char* text) {
  out.append(text, std::strlen(text));
}

inline void Indent(std::string& out, std::int64_t level) {
  if (level > 0) {
    out.append(kTabs, level < kMaxIndentTabs ? level : kMaxIndentTabs);
  }
}

// Writes what comes before a node's children: the whole line of a comment
// or a leaf, or the start tag of an element with children. True when its
// children are to be written next.
bool Open(std::string& out, const XmlNode* node, std::int64_t level) {
  // A negative level stands for the document: only its children are written.
  if (level < 0) return node->firstChild != nullptr;
  Indent(out, level);
  if (node->type == XmlNodeType::Comment) {
    out.append("<!--", 4);
    Append(out, node->name);
    out.append("-->\r\n", 5);
    return false;
  }
  out.push_back('<');
  Append(out, node->name);
  for (const XmlAttribute* attribute = node->firstAttribute;
       attribute != nullptr; attribute = attribute->next) {
    out.push_back(' ');
    Append(out, attribute->name);
    out.append("=\"", 2);
    Append(out, attribute->value);
    out.push_back('"');
  }
  if (node->firstChild != nullptr) {
    out.append(">\r\n", 3);
    return true;
  }
  if (node->value[0] == '\0') {
    out.append("/>\r\n", 4);
    return false;
  }
  out.push_back('>');
  Append(out, node->value);
  out.append("</", 2);
  Append(out, node->name);
  out.append(">\r\n", 3);
  return false;
}

// Writes the end tag of an element whose children have been written.
void Close(std::string& out, const XmlNode* node, std::int64_t level) {
  if (level < 0) return;
  Indent(out, level);
  out.append("</", 2);
  Append(out, node->name);
  out.append(">\r\n", 3);
}

// Walks the subtree of top in document order through the child, sibling and
// parent links instead of recursing, so that no depth can exhaust the stack.
void WriteTree(std::string& out, const XmlNode* top, std::int64_t level) {
  const XmlNode* node = top;
  for (;;) {
    if (Open(out, node, level)) {
      node = node->firstChild;
      ++level;
      continue;
    }
    for (;;) {
      if (node == top) return;
      if (node->nextSibling != nullptr) {
        node = node->nextSibling;
        break;
      }
      node = node->parent;
      --level;
      Close(out, node, level);
    }
  }
}

}  // namespace

void XmlNode::Write(std::string& out, int level) const {
  WriteTree(out, this, level);
}

void XmlNode::WriteChildren(std::string& out, int level) const {
  for (const XmlNode* child = firstChild; child != nullptr;
       child = child->nextSibling) {
    WriteTree(out, child, static_cast<std::int64_t>(level) + 1);
  }
}

}  // namespace kestnet
