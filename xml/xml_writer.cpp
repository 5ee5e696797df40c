// The writer: one fixed layout, byte for byte. A declaration line, one node
// per line where an element has children, a TAB per level, CR LF line ends,
// empty elements self-closing, and nothing escaped: texts go out exactly as
// the tree holds them, and the parser reads this layout back.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "xml/xml_arena.h"
#include "xml/xml_node.h"

namespace kestnet {

namespace {

// Indentation stops growing at this depth. The parser drops the text around
// child nodes, so the TABs never come back into the tree, and without the
// limit a file of a million nested elements would need some 10^12 bytes of
// TABs. Every file of sensible depth keeps its layout exactly.
constexpr std::size_t kMaxIndentTabs = 32;
const char kTabs[kMaxIndentTabs + 1] =
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

// The output is gathered in a small buffer that stays in the cache and is
// appended to the string a block at a time: a node's pieces are mostly a
// few bytes each, and appending them one by one would check and grow the
// string for every piece.
class Output {
 public:
  // Room of the buffer; a piece longer than this goes to the string
  // directly.
  static constexpr std::size_t kRoom = 4096;
  Output(std::string& out, std::size_t expected) : out_(out) {
    out_.reserve(out_.size() + expected);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  char* Begin() { return buffer_; }
  char* Limit() { return buffer_ + kRoom; }
  // Appends the buffer up to end to the string; returns the buffer's start.
  char* Flush(char* end) {
    out_.append(buffer_, static_cast<std::size_t>(end - buffer_));
    return buffer_;
  }
  std::string& String() { return out_; }

 private:
  std::string& out_;
  char buffer_[kRoom];
};

// Writes nodes into an Output. The cursor lives here, apart from the buffer
// that the bytes go into, so that writing a byte never has to reload it.
class Writer {
 public:
  explicit Writer(Output& output)
      : output_(output),
        cursor_(output.Begin()),
        limit_(output.Limit()) {}
  // Appends what is left in the buffer. Not a destructor: appending can
  // fail, and that failure belongs to the caller.
  void Finish() { cursor_ = output_.Flush(cursor_); }

  // Writes what comes before a node's children: the whole line of a
  // comment or a leaf, or the start tag of an element with children. True
  // when its children are to be written next.
  bool WriteBeforeChildren(const XmlNode* node, std::int64_t level) {
    // A negative level stands for the document: only its children are
    // written.
    if (level < 0) return node->firstChild != nullptr;
    WriteTabs(level);
    if (node->type == XmlNodeType::Comment) {
      WriteBytes("<!--", 4);
      WriteText(node->name);
      WriteBytes("-->\r\n", 5);
      return false;
    }
    WriteBytes("<", 1);
    WriteText(node->name);
    for (const XmlAttribute* attribute = node->firstAttribute;
         attribute != nullptr; attribute = attribute->next) {
      WriteBytes(" ", 1);
      WriteText(attribute->name);
      WriteBytes("=\"", 2);
      WriteText(attribute->value);
      WriteBytes("\"", 1);
    }
    if (node->firstChild != nullptr) {
      WriteBytes(">\r\n", 3);
      return true;
    }
    if (node->value[0] == '\0') {
      WriteBytes("/>\r\n", 4);
      return false;
    }
    WriteBytes(">", 1);
    WriteText(node->value);
    WriteEndTag(node);
    return false;
  }

  // Writes the subtree of top in document order. It walks the child,
  // sibling and parent links instead of recursing, so that no depth can
  // exhaust the stack.
  void WriteSubtree(const XmlNode* top, std::int64_t level) {
    const XmlNode* node = top;
    for (;;) {
      if (WriteBeforeChildren(node, level)) {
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
        WriteAfterChildren(node, level);
      }
    }
  }

 private:
  // Writes the end tag of an element whose children have been written.
  void WriteAfterChildren(const XmlNode* node, std::int64_t level) {
    if (level < 0) return;
    WriteTabs(level);
    WriteEndTag(node);
  }

  void WriteEndTag(const XmlNode* node) {
    WriteBytes("</", 2);
    WriteText(node->name);
    WriteBytes(">\r\n", 3);
  }

  // Makes room for count bytes (at most Output::kRoom) at the cursor.
  void Reserve(std::size_t count) {
    if (static_cast<std::size_t>(limit_ - cursor_) < count) {
      cursor_ = output_.Flush(cursor_);
    }
  }

  // Writes count bytes of markup, at most Output::kRoom.
  void WriteBytes(const char* bytes, std::size_t count) {
    Reserve(count);
    std::memcpy(cursor_, bytes, count);
    cursor_ += count;
  }

  // Writes level TABs, at most kMaxIndentTabs.
  void WriteTabs(std::int64_t level) {
    Reserve(kMaxIndentTabs);
    std::memcpy(cursor_, kTabs, kMaxIndentTabs);
    cursor_ += std::min<std::uint64_t>(static_cast<std::uint64_t>(level),
                                       kMaxIndentTabs);
  }

  // Writes a NUL-terminated text.
  void WriteText(const char* text) {
    if (text[0] == '\0') return;
    const std::size_t length = std::strlen(text);
    if (length > Output::kRoom) {
      cursor_ = output_.Flush(cursor_);
      output_.String().append(text, length);
      return;
    }
    Reserve(length);
    std::memcpy(cursor_, text, length);
    cursor_ += length;
  }

  Output& output_;
  char* cursor_;
  char* const limit_;
};

}  // namespace

// A whole loaded document comes out about as long as it went in, which
// sizes the string at first.
void XmlNode::Write(std::string& out, int level) const {
  const std::size_t expected =
      parent == nullptr && arena_ != nullptr ? arena_->LoadedTextSize() : 0;
  Output output(out, expected);
  Writer writer(output);
  writer.WriteSubtree(this, level);
  writer.Finish();
}

namespace {

// Whether Writer::WriteSubtree goes on to the children of a node: a comment's
// are never written.
bool ChildrenWritten(const XmlNode& node) {
  return node.type != XmlNodeType::Comment && node.firstChild != nullptr;
}

// True when Writer::WriteBeforeChildren puts out the same for a and b,
// neither of them a root.
bool SameBeforeChildren(const XmlNode& a, const XmlNode& b) {
  if (a.type != b.type || std::strcmp(a.name, b.name) != 0) return false;
  if (a.type == XmlNodeType::Comment) return true;
  const XmlAttribute* x = a.firstAttribute;
  const XmlAttribute* y = b.firstAttribute;
  for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
    if (std::strcmp(x->name, y->name) != 0 ||
        std::strcmp(x->value, y->value) != 0) {
      return false;
    }
  }
  if (x != nullptr || y != nullptr) return false;
  if (ChildrenWritten(a) != ChildrenWritten(b)) return false;
  // The text of an element is written only when it has no children.
  return ChildrenWritten(a) || std::strcmp(a.value, b.value) == 0;
}

}  // namespace

bool XmlNode::WritesLike(const XmlNode& other) const {
  // Both trees are walked in step, without recursion, like
  // Writer::WriteSubtree; a root is written as its children alone.
  const bool roots = parent == nullptr && other.parent == nullptr;
  if (roots ? ChildrenWritten(*this) != ChildrenWritten(other)
            : !SameBeforeChildren(*this, other)) {
    return false;
  }
  const XmlNode* a = this;
  const XmlNode* b = &other;
  for (;;) {
    if (ChildrenWritten(*a)) {
      a = a->firstChild;
      b = b->firstChild;
    } else {
      for (;;) {
        if (a == this) return true;
        if ((a->nextSibling != nullptr) != (b->nextSibling != nullptr)) {
          return false;
        }
        if (a->nextSibling != nullptr) {
          a = a->nextSibling;
          b = b->nextSibling;
          break;
        }
        a = a->parent;
        b = b->parent;
      }
    }
    if (!SameBeforeChildren(*a, *b)) return false;
  }
}

#if KESTNET_TEST_SEAMS
void XmlNode::WriteChildren(std::string& out, int level) const {
  for (const XmlNode* child = firstChild; child != nullptr;
       child = child->nextSibling) {
    child->Write(out, level == INT_MAX ? level : level + 1);
  }
}
#endif

}  // namespace kestnet
