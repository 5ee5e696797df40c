// Fuzz target: any body as a server reply, through the receive block that
// a request's bytes fill and the frame check and payload text a request
// ends with.
//
// The first byte of the input chooses the circumstances, the rest is the
// body: bit 0 the ANSI code page (Windows-1252, or the double-byte 936
// through iconv), bit 1 a small reply cap instead of 16 MiB, bits 2 to 7
// the size of the pieces the body arrives in.
//
// Properties:
//  - the frame is judged by its first and last byte alone, and a bad frame
//    leaves the caller's reply as it was;
//  - a payload of 7-bit text comes back unchanged up to its first zero byte,
//    and no reply holds a zero byte;
//  - the block takes every piece whole until the cap, refuses the piece
//    that would pass it and keeps what it had; a body taken whole unframes
//    from the block exactly as the bytes do directly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "platform/platform.h"
#include "sync/limits.h"
#include "sync/receive_block.h"
#include "sync/reply_frame.h"

namespace {

using kestnet::fuzz::Check;

constexpr std::int32_t kSmallCap = 64;

// The frame check and payload text of a request's end; false, with reply
// as it was, for a bad frame.
bool Unframe(const unsigned char* body, std::size_t length,
             std::string& reply) {
  const kestnet::FrameCheck check = kestnet::CheckFrame(body, length);
  if (check.fault != kestnet::FrameCheck::Fault::None) return false;
  reply = kestnet::PayloadText(body, length);
  return true;
}

void UseCodePage(bool doubleByte) {
  static bool current = false;
  if (doubleByte == current) return;
  Check(kestnet::platform::SetAnsiCodePageForTests(doubleByte ? "CP936"
                                                              : "CP1252"),
        "the code pages of the target exist");
  current = doubleByte;
}

}  // namespace

void kestnet::fuzz::TestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::uint8_t control = data[0];
  const unsigned char* body = data + 1;
  const std::size_t length = size - 1;
  UseCodePage((control & 1) != 0);
  const auto cap = static_cast<std::size_t>(
      (control & 2) != 0 ? kSmallCap : kestnet::kMaxReplyBytes);
  const std::size_t piece = (control >> 2) + 1u;

  std::string reply = "stale";
  const bool unframed = Unframe(body, length, reply);
  const bool framed = length > 2 && body[0] == 0xEA && body[length - 1] == 0xEA;
  Check(unframed == framed, "the frame is judged by its two end bytes");
  if (!framed) Check(reply == "stale", "a bad frame leaves the reply alone");
  if (framed) {
    Check(reply.find('\0') == std::string::npos, "no reply holds a zero byte");
    const std::string payload(reinterpret_cast<const char*>(body) + 1,
                              length - 2);
    const std::string text = payload.substr(0, payload.find('\0'));
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) Check(reply == text, "7-bit text comes back unchanged");
  }

  kestnet::ReceiveBlock block;
  std::size_t taken = 0;
  bool refused = false;
  while (taken < length && !refused) {
    const std::size_t chunk = length - taken < piece ? length - taken : piece;
    const std::string bytes(reinterpret_cast<const char*>(body) + taken,
                            chunk);
    const bool appended = block.Append(bytes.data(), chunk, cap);
    const bool fits = taken + chunk <= cap;
    Check(appended == fits,
          "a piece is taken whole within the cap, refused past it");
    if (!appended) {
      refused = true;
    } else {
      taken += chunk;
    }
    Check(block.Length() == taken, "the buffer holds exactly the pieces taken");
  }
  Check(taken == 0 || std::memcmp(block.Data(), body, taken) == 0,
        "the pieces are held in arrival order");
  if (!refused) {
    std::string viaBuffer = "stale";
    Unframe(block.Data(), block.Length(), viaBuffer);
    Check(viaBuffer == reply, "the block unframes as the bytes do");
  }
}
