// ReceiveBlock: the reply bytes of one request, in arrival order, with no
// terminator after them. Each request has its own, so every way out of a
// request releases what it received and the next one starts empty.
#ifndef KESTNET_SYNC_RECEIVE_BLOCK_H
#define KESTNET_SYNC_RECEIVE_BLOCK_H

#include <cstddef>

namespace kestnet {

class ReceiveBlock {
 public:
  ReceiveBlock() = default;
  ~ReceiveBlock();
  ReceiveBlock(const ReceiveBlock&) = delete;
  ReceiveBlock& operator=(const ReceiveBlock&) = delete;

  // The bytes received; null while none are.
  const unsigned char* Data() const { return data_; }
  std::size_t Length() const { return length_; }
  // Appends count bytes; false, holding what it held, when the block cannot
  // grow or would pass cap bytes.
  bool Append(const char* bytes, std::size_t count, std::size_t cap);

 private:
  unsigned char* data_ = nullptr;  // a malloc block, or null
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kestnet

#endif  // KESTNET_SYNC_RECEIVE_BLOCK_H
