// KestServer: the HTTP fetch through libcurl's easy interface, and the
// unframing of the reply.
#include "sync/kest_server.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "log/log_line.h"
#include "log/log_text.h"
#include "platform/platform.h"
#include "sync/url_redact.h"
#include "tips/text_convert.h"

namespace kestnet {

namespace {

constexpr unsigned char kFrameByte = 0xEA;

detail::FetchLimits DefaultFetchLimits() {
  return {kConnectTimeoutSeconds * 1000, kTransferTimeoutSeconds * 1000,
          kMaxReplyBytes, kTransportFailuresToStop, kRunLimitSeconds * 1000};
}

// The first block of a reply; replies are short texts, and most fit.
constexpr std::size_t kFirstBlockBytes = 4096;

// The ends of a transfer that mean the server gave no answer: it was not
// found, refused or reset the connection, closed it without a reply or in
// the middle of one, or let the time-out pass. A run stops asking after a
// few tips that end so (synchronization.cpp); every other end is an answer
// of some kind.
bool IsNoAnswer(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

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

bool UnframeReply(const unsigned char* data, std::size_t length,
                  std::string& reply) {
  static const char kMethod[] = "KestServer::GetRevData";
  if (length <= 2) {
    LogLine(kMethod, "rev nmemb=%d", static_cast<int>(length));
    return false;
  }
  if (data[0] != kFrameByte) {
    LogLine(kMethod, "rev h=0x%02X", static_cast<unsigned>(data[0]));
    return false;
  }
  if (data[length - 1] != kFrameByte) {
    LogLine(kMethod, "rev t=0x%02X", static_cast<unsigned>(data[length - 1]));
    return false;
  }
  // Utf8ToAnsi reads up to the first zero byte: a zero inside the payload
  // ends the text there, the copy's own terminator ends it otherwise.
  const std::string payload(reinterpret_cast<const char*>(data) + 1,
                            length - 2);
  reply = Utf8ToAnsi(payload.c_str());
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

FetchSession::FetchSession() {
  CURLSH* share = curl_share_init();
  if (share == nullptr) return;
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  share_ = share;
}

// Every easy handle of the session is released after its request, so the
// share is no longer in use here and its connections close with it.
FetchSession::~FetchSession() {
  if (share_ != nullptr) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

Reply KestServer::GetSyncData(const std::string& url, FetchSession* session) {
  Reply reply;
  if (url.empty()) return reply;
  // Released on every way out, an exception's included.
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(
      curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return reply;
  ReceiveBlock received;
  const detail::FetchLimits limits = fetchLimits;
  CURL* const h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ReceiveCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(&received));
  // This runs on the synchronisation thread: libcurl must not use signals
  // (its resolver time-out would otherwise raise SIGALRM in the host).
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limits.transferTimeoutMs);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(limits.maxReplyBytes));
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, detail::SslOptions());
  if (session != nullptr && session->share_ != nullptr) {
    curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(session->share_));
  }
#if KESTNET_TEST_SEAMS
  if (const char* caFile = std::getenv(detail::kTestCaFileVariable)) {
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
  }
#endif
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    LogLine("KestServer::GetSyncData", "curl_easy_perform() failed: %s. url=%s",
            curl_easy_strerror(code), EscapeLogText(RedactUrl(url)).c_str());
    reply.result =
        IsNoAnswer(code) ? FetchResult::NoAnswer : FetchResult::BadReply;
    return reply;
  }
  GetRevData(received, reply.text);
  reply.result =
      reply.text.empty() ? FetchResult::BadReply : FetchResult::Reply;
  return reply;
}

bool KestServer::GetRevData(const ReceiveBlock& block, std::string& reply) {
  return detail::UnframeReply(block.Data(), block.Length(), reply);
}

}  // namespace kestnet
