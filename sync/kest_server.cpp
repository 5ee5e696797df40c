// KestServer: one request through a fetch session, the receive block, and
// the unframing of the reply.
#include "sync/kest_server.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "log/log_line.h"
#include "log/record_methods.h"
#include "platform/platform.h"
#include "sync/fetch_session.h"
#include "text/code_pages.h"
#include "text/log_escape.h"
#include "text/url_redact.h"

namespace kestnet {

namespace {

constexpr unsigned char kFrameByte = 0xEA;

detail::FetchLimits DefaultFetchLimits() {
  return {kConnectTimeoutSeconds * 1000, kTransferTimeoutSeconds * 1000,
          kMaxReplyBytes, kTransportFailuresToStop, kRunLimitSeconds * 1000};
}

// The first block of a reply; replies are short texts, and most fit.
constexpr std::size_t kFirstBlockBytes = 4096;

// Written only by tests, before the requests they make.
detail::FetchLimits fetchLimits = DefaultFetchLimits();

}  // namespace

namespace detail {

FetchLimits CurrentFetchLimits() { return fetchLimits; }

long SslOptions() {
  return platform::kTlsNeedsBestEffortRevocation ? CURLSSLOPT_REVOKE_BEST_EFFORT
                                                 : 0L;
}

#if KESTNET_TEST_SEAMS
void SetFetchLimitsForTests(const FetchLimits& limits) { fetchLimits = limits; }

void ResetFetchLimitsForTests() { fetchLimits = DefaultFetchLimits(); }
#endif

bool IsNoAnswer(int transferCode) {
  switch (static_cast<CURLcode>(transferCode)) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    // A connection that HTTP/2 closed under the request (a server's GOAWAY
    // or stream reset) is one that HTTP/1.1 would have closed.
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

FrameCheck CheckFrame(const unsigned char* data, std::size_t length) {
  FrameCheck check;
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

std::string PayloadText(const unsigned char* data, std::size_t length) {
  // Utf8ToAnsi reads up to the first zero byte: a zero inside the payload
  // ends the text there, the copy's own terminator ends it otherwise.
  const std::string payload(reinterpret_cast<const char*>(data) + 1,
                            length - 2);
  return Utf8ToAnsi(payload.c_str());
}

void LogTransferFailure(int transferCode, const std::string& url) {
  LogLine(record::kGetSyncData, "curl_easy_perform() failed: %s. url=%s",
          curl_easy_strerror(static_cast<CURLcode>(transferCode)),
          EscapeLogText(RedactUrl(url)).c_str());
}

bool UnframeReply(const unsigned char* data, std::size_t length,
                  std::string& reply) {
  const FrameCheck check = CheckFrame(data, length);
  if (check.fault != FrameCheck::Fault::None) {
    LogFrameFault(check);
    return false;
  }
  reply = PayloadText(data, length);
  return true;
}

}  // namespace detail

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

std::size_t ReceiveCallback(char* data, std::size_t size, std::size_t count,
                            void* user) {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
    return 0;
  }
  const std::size_t chunk = size * count;
  if (chunk == 0 || user == nullptr) return 0;
  auto* block = static_cast<ReceiveBlock*>(user);
  const auto cap = static_cast<std::size_t>(fetchLimits.maxReplyBytes);
  return block->Append(data, chunk, cap) ? chunk : 0;
}

void KestServer::InitializeTransport() {
  // Its result does not change what the library does.
  static const bool initialized = (curl_global_init(CURL_GLOBAL_ALL), true);
  static_cast<void>(initialized);
}

Reply KestServer::GetSyncData(const std::string& url, FetchSession* session) {
  Reply reply;
  if (url.empty()) return reply;
  std::optional<FetchSession> own;
  if (session == nullptr) session = &own.emplace();
  Attempt attempt = session->FetchOne(url);
  attempt.LogRecords(url);
  reply.result = attempt.result;
  if (reply.result == FetchResult::Reply) reply.text = std::move(attempt.text);
  return reply;
}

bool KestServer::GetRevData(const ReceiveBlock& block, std::string& reply) {
  return detail::UnframeReply(block.Data(), block.Length(), reply);
}

}  // namespace kestnet
