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

void XmlArena::Rewind() {
  if (blocks_ == nullptr) return;
  while (blocks_->previous != nullptr) {
    Block* previous = blocks_->previous;
    blocks_->previous = previous->previous;
    std::free(previous);
  }
  reserved_ = blocks_->size;
  next_ = reinterpret_cast<char*>(blocks_ + 1);
  limit_ = next_ + blocks_->size;
  freeNodes_ = nullptr;
  freeAttributes_ = nullptr;
  ownedTexts_ = 0;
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
    if (node->ownsName) {
      ReleaseText(node->name);
      --ownedTexts_;
    }
    if (node->ownsValue) {
      ReleaseText(node->value);
      --ownedTexts_;
    }
    FreeNode(node);
  }
}

void XmlArena::DestroyChildren(XmlNode* root) {
  XmlArena* arena = root->arena_;
  XmlNode* first = root->firstChild;
  if (arena == nullptr || first == nullptr) return;
  root->firstChild = nullptr;
  root->lastChild = nullptr;
  // A whole tree that owns no text (as loaded, or built only of texts that
  // were later released) holds nothing that needs releasing one by one.
  const bool wholeTree =
      root->parent == nullptr && root->firstAttribute == nullptr;
  if (!wholeTree || arena->ownedTexts_ != 0) arena->DestroySiblings(first);
  // Once every object of the arena is gone, its memory is reused from the
  // start rather than through the free lists.
  if (wholeTree) arena->Rewind();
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
