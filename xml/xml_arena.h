// XmlArena: where the nodes and attributes of one tree live.
//
// A parse makes one node per element and one attribute per name="value", so
// allocation is the bulk of its work besides scanning. The arena hands them
// out from blocks and keeps destroyed ones on free lists, which the writers
// refill: a run that refills 30,000 tips peaked at +71 MB with them and at
// +85 MB without. Its blocks go with the arena.
#ifndef KESTNET_XML_XML_ARENA_H
#define KESTNET_XML_XML_ARENA_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "xml/xml_node.h"

namespace kestnet {

static_assert(alignof(XmlNode) == alignof(void*) &&
                  alignof(XmlAttribute) == alignof(void*),
              "the arena aligns objects like pointers");

class XmlArena {
 public:
  XmlArena() = default;
  XmlArena(const XmlArena&) = delete;
  XmlArena& operator=(const XmlArena&) = delete;
  ~XmlArena();

  // Makes a node of type as the last child of parent (both texts empty);
  // throws std::bad_alloc when memory is exhausted.
  static XmlNode* AppendChild(XmlNode* parent, XmlNodeType type) {
    XmlArena* arena = parent->arena_;
    if (arena == nullptr) arena = &parent->Arena();
    return arena->NewChild(parent, type);
  }
  // Makes an empty attribute of node and links it after previous (the
  // current last attribute, or nullptr when node has none).
  static XmlAttribute* AppendAttribute(XmlNode* node, XmlAttribute* previous) {
    XmlArena* arena = node->arena_;
    if (arena == nullptr) arena = &node->Arena();
    return arena->NewAttribute(node, previous);
  }
  // The arena of root's tree, made on first need.
  static XmlArena& Of(XmlNode* root) { return root->Arena(); }

  // AppendChild and AppendAttribute for a parent known to use this arena.
  XmlNode* NewChild(XmlNode* parent, XmlNodeType type) {
    void* memory;
    if (freeNodes_ != nullptr) {
      memory = freeNodes_;
      freeNodes_ = freeNodes_->nextSibling;
    } else {
      memory = Allocate(sizeof(XmlNode));
    }
    XmlNode* child = new (memory) XmlNode(type, parent, this);
    child->previousSibling = parent->lastChild;
    if (parent->lastChild != nullptr) {
      parent->lastChild->nextSibling = child;
    } else {
      parent->firstChild = child;
    }
    parent->lastChild = child;
    return child;
  }
  XmlAttribute* NewAttribute(XmlNode* node, XmlAttribute* previous) {
    void* memory;
    if (freeAttributes_ != nullptr) {
      memory = freeAttributes_;
      freeAttributes_ = freeAttributes_->next;
    } else {
      memory = Allocate(sizeof(XmlAttribute));
    }
    XmlAttribute* attribute = new (memory) XmlAttribute();
    attribute->arena_ = this;
    if (previous != nullptr) {
      previous->next = attribute;
    } else {
      node->firstAttribute = attribute;
    }
    return attribute;
  }

  // Destroys the children of root and everything under them, without
  // recursion.
  static void DestroyChildren(XmlNode* root);
  // Unlinks child from parent and destroys it with its subtree.
  static void DestroyChild(XmlNode* parent, XmlNode* child);
  // Releases every attribute of node.
  static void DestroyAttributes(XmlNode* node);

  // The loaded text that parsed names and values point into; the writer
  // sizes its output by it. Empty when nothing is loaded.
  void SetLoadedText(const char* begin, const char* end) {
    loadedBegin_ = reinterpret_cast<std::uintptr_t>(begin);
    loadedEnd_ = reinterpret_cast<std::uintptr_t>(end);
  }
  std::size_t LoadedTextSize() const { return loadedEnd_ - loadedBegin_; }

 private:
  struct Block {
    Block* previous;
    std::size_t size;  // usable bytes after the header
  };

  // Both object types need the alignment of a pointer and their sizes are
  // multiples of it, so a bump of the pointer keeps every object aligned.
  void* Allocate(std::size_t bytes) {
    if (static_cast<std::size_t>(limit_ - next_) < bytes) {
      return AllocateSlow(bytes);
    }
    void* memory = next_;
    next_ += bytes;
    return memory;
  }
  void* AllocateSlow(std::size_t bytes);
  void FreeNode(XmlNode* node);
  void FreeAttribute(XmlAttribute* attribute);
  // Destroys a chain of siblings and all their descendants.
  void DestroySiblings(XmlNode* first);

  Block* blocks_ = nullptr;  // newest first
  char* next_ = nullptr;     // free space in the newest block
  char* limit_ = nullptr;
  std::size_t reserved_ = 0;      // bytes in all blocks, to size the next one
  XmlNode* freeNodes_ = nullptr;  // linked through nextSibling
  XmlAttribute* freeAttributes_ = nullptr;  // linked through next
  std::uintptr_t loadedBegin_ = 0;
  std::uintptr_t loadedEnd_ = 0;
};

}  // namespace kestnet

#endif  // KESTNET_XML_XML_ARENA_H
