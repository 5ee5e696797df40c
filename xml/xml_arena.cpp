#include "xml/xml_arena.h"

#include <cstdlib>
#include <new>

#include "xml/xml_text.h"

namespace kestnet {

namespace {

// Blocks grow from a few objects for a small tree to 64 KiB, and stay there:
// blocks of that size come from the C heap's free lists, so a tree that is
// rebuilt reuses memory that is already mapped instead of taking fresh pages
// (and their page faults) from the system each time.
constexpr std::size_t kFirstBlockBytes = 4 * 1024;
constexpr std::size_t kLargestBlockBytes = 64 * 1024;

}  // namespace

XmlArena::~XmlArena() {
  while (blocks_ != nullptr) {
    Block* previous = blocks_->previous;
    std::free(blocks_);
    blocks_ = previous;
  }
}

void* XmlArena::AllocateSlow(std::size_t bytes) {
  std::size_t size = reserved_ < kFirstBlockBytes     ? kFirstBlockBytes
                     : reserved_ > kLargestBlockBytes ? kLargestBlockBytes
                                                      : reserved_;
  if (size < bytes) size = bytes;
  // The header is two pointers wide, so the objects after it are aligned.
  void* memory = std::malloc(sizeof(Block) + size);
  if (memory == nullptr) throw std::bad_alloc();
  Block* block = static_cast<Block*>(memory);
  block->previous = blocks_;
  block->size = size;
  blocks_ = block;
  reserved_ += size;
  next_ = reinterpret_cast<char*>(block + 1);
  limit_ = next_ + size;
  void* result = next_;
  next_ += bytes;
  return result;
}

void XmlArena::FreeNode(XmlNode* node) {
  node->nextSibling = freeNodes_;
  freeNodes_ = node;
}

void XmlArena::FreeAttribute(XmlAttribute* attribute) {
  attribute->next = freeAttributes_;
  freeAttributes_ = attribute;
}

void XmlArena::DestroyAttributes(XmlNode* node) {
  XmlAttribute* attribute = node->firstAttribute;
  node->firstAttribute = nullptr;
  while (attribute != nullptr) {
    XmlAttribute* next = attribute->next;
    XmlArena* arena = attribute->arena_;
    attribute->~XmlAttribute();  // releases the owned texts
    arena->FreeAttribute(attribute);
    attribute = next;
  }
}

// Destroying a subtree by recursion would need one stack frame per level, and
// a file of a million nested elements would overflow the stack. Instead the
// children of each node are spliced in front of the node's own followers:
// the pending chain then holds every node not yet destroyed, and each node is
// visited once.
void XmlArena::DestroySiblings(XmlNode* first) {
  XmlNode* pending = first;
  while (pending != nullptr) {
    XmlNode* node = pending;
    if (node->firstChild != nullptr) {
      node->lastChild->nextSibling = node->nextSibling;
      pending = node->firstChild;
    } else {
      pending = node->nextSibling;
    }
    if (node->firstAttribute != nullptr) DestroyAttributes(node);
    if (node->ownsName) ReleaseText(node->name);
    if (node->ownsValue) ReleaseText(node->value);
    FreeNode(node);
  }
}

void XmlArena::DestroyChildren(XmlNode* root) {
  XmlArena* arena = root->arena_;
  XmlNode* first = root->firstChild;
  if (arena == nullptr || first == nullptr) return;
  root->firstChild = nullptr;
  root->lastChild = nullptr;
  arena->DestroySiblings(first);
}

void XmlArena::DestroyChild(XmlNode* parent, XmlNode* child) {
  XmlNode* const previous = child->previousSibling;
  XmlNode* const next = child->nextSibling;
  if (previous != nullptr) {
    previous->nextSibling = next;
  } else {
    parent->firstChild = next;
  }
  if (next != nullptr) {
    next->previousSibling = previous;
  } else {
    parent->lastChild = previous;
  }
  child->nextSibling = nullptr;
  parent->arena_->DestroySiblings(child);
}

}  // namespace kestnet
