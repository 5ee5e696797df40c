// The frame of a reply body: 0xEA, a UTF-8 payload, 0xEA. Nothing else
// frames it, and the HTTP status plays no part.
#ifndef KESTNET_SYNC_REPLY_FRAME_H
#define KESTNET_SYNC_REPLY_FRAME_H

#include <cstddef>
#include <string>

namespace kestnet {

// The frame check of a reply body, kept so that its record can be logged
// later (LogFrameFault), when the run reaches the reply's tip.
struct FrameCheck {
  enum class Fault { None, Short, Head, Tail };
  Fault fault = Fault::None;
  std::size_t length = 0;  // the body's length, for Short
  unsigned char byte = 0;  // the first or last byte, for Head and Tail
};

// The check of length bytes at data (null when length is 0).
FrameCheck CheckFrame(const unsigned char* data, std::size_t length);

// Logs the record of a bad frame under KestServer::GetRevData ("rev
// nmemb=%d", "rev h=0x%02X", "rev t=0x%02X"); nothing for a good one.
void LogFrameFault(const FrameCheck& check);

// The payload of a body whose frame is good, in the ANSI code page, up to
// its first zero byte; "" when it starts with one.
std::string PayloadText(const unsigned char* data, std::size_t length);

}  // namespace kestnet

#endif  // KESTNET_SYNC_REPLY_FRAME_H
