#include "xml/xml_node.h"

#include <cstring>

#include "xml/xml_arena.h"
#include "xml/xml_text.h"

namespace kestnet {

const char kXmlEmptyText[1] = "";

namespace {

// True when the node's name stored is name byte for byte; the first bytes
// are compared inline, since most names differ there.
bool SameName(const char* stored, const char* name) {
  return stored[0] == name[0] && std::strcmp(stored, name) == 0;
}

// Replaces an owned or borrowed text by an owned copy. The copy is made
// first, because text may be the current one.
void StoreCopy(const char*& slot, std::uint8_t& owns, const char* text) {
  char* copy = CopyText(text);
  if (owns) ReleaseText(slot);
  slot = copy;
  owns = 1;
}

}  // namespace

char* CopyText(const char* text) {
  if (text == nullptr) text = kXmlEmptyText;
  const std::size_t size = std::strlen(text) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}

// --- XmlAttribute ----------------------------------------------------------

XmlAttribute::~XmlAttribute() {
  if (ownsName) {
    ReleaseText(name);
  }
  if (ownsValue) {
    ReleaseText(value);
  }
}

void XmlAttribute::SetName(const char* text) {
  StoreCopy(name, ownsName, text);
}

void XmlAttribute::SetValue(const char* text) {
  StoreCopy(value, ownsValue, text);
}

// --- XmlNode ---------------------------------------------------------------

XmlNode::XmlNode(XmlNodeType nodeType) : type(nodeType) {}

// Only roots are destroyed through here; the arena destroys the nodes it
// made without running their destructors.
XmlNode::~XmlNode() {
  ClearAttributes();
  ClearChildren();
  if (ownsName) ReleaseText(name);
  if (ownsValue) ReleaseText(value);
  delete arena_;
}

XmlArena& XmlNode::Arena() {
  if (arena_ == nullptr) arena_ = new XmlArena();
  return *arena_;
}

// A root's own texts are not counted: the arena's count decides whether the
// objects inside it can be dropped without a walk, and the root is not one.
void XmlNode::SetName(const char* text) {
  StoreCopy(name, ownsName, text);
}

void XmlNode::SetValue(const char* text) {
  StoreCopy(value, ownsValue, text);
}

XmlNode* XmlNode::FindChild(const char* childName) const {
  for (XmlNode* child = firstChild; child != nullptr;
       child = child->nextSibling) {
    if (SameName(child->name, childName)) return child;
  }
  return nullptr;
}

XmlNode* XmlNode::FirstChild(const char* childName,
                             XmlChildCursor& cursor) const {
  cursor.node = FindChild(childName);
  return cursor.node;
}

XmlNode* XmlNode::NextChild(const char* childName,
                            XmlChildCursor& cursor) const {
  if (cursor.node == nullptr) return nullptr;
  XmlNode* child = cursor.node->nextSibling;
  while (child != nullptr && !SameName(child->name, childName)) {
    child = child->nextSibling;
  }
  cursor.node = child;
  return child;
}

XmlNode* XmlNode::AddChild(XmlNodeType childType, const char* childName) {
  if (childType != XmlNodeType::Element && childType != XmlNodeType::Comment) {
    return nullptr;
  }
  // The copy is made before the node is linked, so a failed allocation
  // leaves the children as they were.
  char* copy = childName != nullptr ? CopyText(childName) : nullptr;
  XmlNode* child;
  try {
    child = XmlArena::AppendChild(this, childType);
  } catch (...) {
    if (copy != nullptr) ReleaseText(copy);
    throw;
  }
  if (copy != nullptr) {
    child->name = copy;
    child->ownsName = 1;
  }
  return child;
}

// A child names its parent, so a node that is not among the children is
// told apart without a scan.
void XmlNode::RemoveChild(XmlNode* child) {
  if (child == nullptr || child->parent != this) return;
  XmlArena::DestroyChild(this, child);
}

void XmlNode::ClearChildren() { XmlArena::DestroyChildren(this); }

XmlAttribute* XmlNode::AddAttribute(const char* attributeName,
                                    const char* attributeValue) {
  XmlAttribute* last = firstAttribute;
  while (last != nullptr && last->next != nullptr) last = last->next;
  // Copies first, so that a failed allocation adds nothing.
  char* nameCopy = attributeName != nullptr ? CopyText(attributeName) : nullptr;
  char* valueCopy = nullptr;
  XmlAttribute* attribute;
  try {
    if (attributeValue != nullptr) valueCopy = CopyText(attributeValue);
    attribute = XmlArena::AppendAttribute(this, last);
  } catch (...) {
    if (nameCopy != nullptr) ReleaseText(nameCopy);
    if (valueCopy != nullptr) ReleaseText(valueCopy);
    throw;
  }
  if (nameCopy != nullptr) {
    attribute->name = nameCopy;
    attribute->ownsName = 1;
  }
  if (valueCopy != nullptr) {
    attribute->value = valueCopy;
    attribute->ownsValue = 1;
  }
  return attribute;
}

XmlAttribute* XmlNode::FindAttribute(const char* attributeName) const {
  for (XmlAttribute* attribute = firstAttribute; attribute != nullptr;
       attribute = attribute->next) {
    if (SameName(attribute->name, attributeName)) return attribute;
  }
  return nullptr;
}

void XmlNode::ClearAttributes() {
  if (firstAttribute != nullptr) XmlArena::DestroyAttributes(this);
}

}  // namespace kestnet
