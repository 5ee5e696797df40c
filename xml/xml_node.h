// The document tree that holds kest.xml in memory: elements, comments and
// their attributes, and the operations the configuration store uses on them.
//
// Every text is a NUL-terminated narrow string in the ANSI code page. A text
// is either an owned heap copy (its flag is 1, the tree releases it) or a
// borrowed one (flag 0): the shared static empty text, or a place inside the
// loaded file text of the document, where the parser cut it without copying.
//
// Nodes and attributes are allocated from an arena owned by the root node
// (the XmlDocument); the lists are intrusive, in insertion order, which is
// also the order of output. Attributes are singly linked; children are
// linked both ways, so that a child is unlinked in one step. The members are
// public for reading; change them only through the operations below, which
// keep the ownership flags and the links right.
#ifndef KESTNET_XML_XML_NODE_H
#define KESTNET_XML_XML_NODE_H

#include <cstdint>
#include <string>

namespace kestnet {

class XmlArena;

// The one empty text that every unset name and value points at; it is never
// released.
extern const char kXmlEmptyText[];

enum class XmlNodeType : std::int32_t {
  Document = 0,  // the root; no parent, its own name and value stay empty
  Element = 1,   // name, attributes, children, text content in value
  Comment = 2,   // the comment text in name; no value, attributes, children
};

struct XmlAttribute {
  const char* name = kXmlEmptyText;
  const char* value = kXmlEmptyText;
  std::uint8_t ownsName = 0;     // 1 when name is an owned copy
  std::uint8_t ownsValue = 0;    // 1 when value is an owned copy
  XmlAttribute* next = nullptr;  // the following attribute, nullptr at the end

  XmlAttribute() = default;
  XmlAttribute(const XmlAttribute&) = delete;
  XmlAttribute& operator=(const XmlAttribute&) = delete;
  ~XmlAttribute();

  // Stores an owned copy of text (the current name may be passed).
  void SetName(const char* text);
  // Stores an owned copy of text (the current value may be passed).
  void SetValue(const char* text);

 private:
  friend class XmlArena;
  friend struct XmlNode;
  // The arena that allocated this attribute and takes it back;
  // nullptr for an attribute that a caller made on its own.
  XmlArena* arena_ = nullptr;
};

struct XmlNode;

// A position among the children of one node: on a child, or at the end
// (node == nullptr). Start it with FirstChild and pass it only to NextChild
// of the same node. It stays usable while children are appended and while
// children other than the one under it are removed.
struct XmlChildCursor {
  XmlNode* node = nullptr;
};

struct XmlNode {
  const char* name = kXmlEmptyText;        // element name, or the comment text
  const char* value = kXmlEmptyText;       // text content of an element
  std::uint8_t ownsName = 0;               // 1 when name is an owned copy
  std::uint8_t ownsValue = 0;              // 1 when value is an owned copy
  XmlNodeType type;                        // fixed when the node is made
  XmlAttribute* firstAttribute = nullptr;  // follow XmlAttribute::next
  XmlNode* parent = nullptr;               // nullptr for a root
  XmlNode* firstChild = nullptr;           // follow nextSibling
  XmlNode* lastChild = nullptr;
  XmlNode* previousSibling = nullptr;  // the child of parent before this one
  XmlNode* nextSibling = nullptr;      // the following child of parent

  // A root node (no parent) of the given type, without name, value,
  // attributes or children. Nodes with a parent come only from AddChild.
  explicit XmlNode(XmlNodeType nodeType);
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;
  // Releases the attributes, the whole subtree (without recursion, so any
  // depth is safe) and the owned texts.
  ~XmlNode();

  // Stores an owned copy of text (the current name may be passed).
  void SetName(const char* text);
  // Stores an owned copy of text (the current value may be passed).
  void SetValue(const char* text);

  // The first child whose name equals childName byte for byte (comments
  // count too); nullptr when there is none.
  XmlNode* FindChild(const char* childName) const;
  // Puts cursor on the first child named childName and returns it; nullptr,
  // with the cursor at the end, when there is none.
  XmlNode* FirstChild(const char* childName, XmlChildCursor& cursor) const;
  // Moves cursor past its child to the next one named childName and returns
  // it; nullptr, with the cursor at the end, when there is none or the
  // cursor already was at the end.
  XmlNode* NextChild(const char* childName, XmlChildCursor& cursor) const;

  // Appends a new Element or Comment child with an owned copy of childName
  // (none when childName is nullptr); nullptr, changing nothing, for any
  // other type.
  XmlNode* AddChild(XmlNodeType childType, const char* childName);
  // Destroys child with everything under it when it is one of this node's
  // children (by identity), in one step whatever its place; otherwise does
  // nothing.
  void RemoveChild(XmlNode* child);
  // Destroys every child; children are empty afterwards.
  void ClearChildren();

  // Appends an attribute with owned copies of the texts given (a nullptr
  // text stays empty); never nullptr. Attributes of the same name all stay.
  XmlAttribute* AddAttribute(const char* attributeName,
                             const char* attributeValue);
  // The first attribute whose name equals attributeName byte for byte;
  // nullptr when there is none.
  XmlAttribute* FindAttribute(const char* attributeName) const;
  // Releases every attribute; attributes are empty afterwards.
  void ClearAttributes();

  // Appends this node and everything under it in the saved layout, indented
  // by level TABs; a negative level writes only the children, at level + 1.
  // Writes without recursion, so any depth is safe.
  void Write(std::string& out, int level) const;
#if KESTNET_TEST_SEAMS
  // Tests only: writes every child, in order, at level + 1.
  void WriteChildren(std::string& out, int level) const;
#endif
  // True when Write puts this node and other out as the same text: the same
  // types, names, attributes, texts and children, in the same order (a
  // root's own name and value do not count, as Write leaves them out).
  // Compares without recursion.
  bool WritesLike(const XmlNode& other) const;

 private:
  friend class XmlArena;
  friend class XmlDocument;
  XmlNode(XmlNodeType nodeType, XmlNode* parentNode, XmlArena* nodeArena)
      : type(nodeType), parent(parentNode), arena_(nodeArena) {}
  // The arena of the tree, created on first need when this is a root.
  XmlArena& Arena();

  // Shared by the whole tree; a root (parent == nullptr) owns it.
  XmlArena* arena_ = nullptr;
};

}  // namespace kestnet

#endif  // KESTNET_XML_XML_NODE_H
