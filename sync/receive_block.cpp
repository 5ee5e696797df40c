#include "sync/receive_block.h"

#include <cstdlib>
#include <cstring>

namespace kestnet {

namespace {

// The first block of a reply; replies are short texts, and most fit.
constexpr std::size_t kFirstBlockBytes = 4096;

}  // namespace

ReceiveBlock::~ReceiveBlock() { std::free(data_); }

bool ReceiveBlock::Append(const char* bytes, std::size_t count,
                          std::size_t cap) {
  // The cap also holds for a body whose length the server did not announce,
  // which CURLOPT_MAXFILESIZE_LARGE cannot refuse up front.
  if (length_ > cap || count > cap - length_) return false;
  // One spare byte past the data, never written: room for a terminator
  // should a reader ever want the bytes as text in place. The block at
  // least doubles when it grows, so a reply of many chunks is copied a few
  // times, not once per chunk; it never grows past the cap and its spare
  // byte.
  const std::size_t needed = length_ + count + 1;
  if (needed > capacity_) {
    std::size_t room =
        capacity_ < kFirstBlockBytes ? kFirstBlockBytes : 2 * capacity_;
    if (room > cap + 1) room = cap + 1;
    if (room < needed) room = needed;
    void* grown = std::realloc(data_, room);
    // A reply that lost a chunk must not pass for whole: the caller fails
    // the transfer, and the old block stays until the request ends.
    if (grown == nullptr) return false;
    data_ = static_cast<unsigned char*>(grown);
    capacity_ = room;
  }
  std::memcpy(data_ + length_, bytes, count);
  length_ += count;
  return true;
}

}  // namespace kestnet
