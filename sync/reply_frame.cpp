/*
 * Tests a reply body's frame, logs a fault and extracts the payload. CheckFrame only returns what
 * it found, so LogFrameFault can write it later; PayloadText checks nothing and relies on a good
 * CheckFrame result.
 */
#include "sync/reply_frame.h"

#include "log/log_line.h"
#include "log/record_methods.h"
#include "text/code_pages.h"

namespace kestnet {

namespace {

constexpr unsigned char kFrameByte = 0xEA;

}  // namespace

FrameCheck CheckFrame(const unsigned char* data, std::size_t length) {
  FrameCheck check;
  // Tested first, so that an empty body's null data is never indexed. EA EA (length 2) is Short
  // too: a payload needs at least one byte.
  if (length <= 2) {
    check.fault = FrameCheck::Fault::Short;
    check.length = length;
  } else if (data[0] != kFrameByte) {
    check.fault = FrameCheck::Fault::Head;
    check.byte = data[0];
  } else if (data[length - 1] != kFrameByte) {
    check.fault = FrameCheck::Fault::Tail;
    check.byte = data[length - 1];
  }
  return check;
}

void LogFrameFault(const FrameCheck& check) {
  switch (check.fault) {
    case FrameCheck::Fault::None:
      break;
    case FrameCheck::Fault::Short:
      LogLine(record::kGetRevData, "rev nmemb=%d",
              static_cast<int>(check.length));
      break;
    case FrameCheck::Fault::Head:
      LogLine(record::kGetRevData, "rev h=0x%02X",
              static_cast<unsigned>(check.byte));
      break;
    case FrameCheck::Fault::Tail:
      LogLine(record::kGetRevData, "rev t=0x%02X",
              static_cast<unsigned>(check.byte));
      break;
  }
}

// Needs length above 2, as the unsigned length - 2 would wrap below that. EA 41 42 EA (length 4)
// yields the two bytes 41 42.
std::string PayloadText(const unsigned char* data, std::size_t length) {
  // Utf8ToAnsi reads up to the first zero byte: a zero inside the payload
  // ends the text there, the copy's own terminator ends it otherwise.
  const std::string payload(reinterpret_cast<const char*>(data) + 1,
                            length - 2);
  return Utf8ToAnsi(payload.c_str());
}

}  // namespace kestnet
