// KestServer: the HTTP fetch through libcurl's easy interface, and the
// unframing of the reply.
#include "sync/kest_server.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "tips/text_convert.h"
#include "log/log_line.h"
#include "log/log_text.h"
#include "platform/platform.h"
#include "sync/url_redact.h"

namespace kestnet {

ReceiveBlock ReceiveBuffer;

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
// few tips that end so (core/sync_run.cpp); every other end is an answer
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

std::size_t ReceiveCallback(char* data, std::size_t size, std::size_t count,
                            void* /*user*/) {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
    return 0;
  }
  const std::size_t chunk = size * count;
  if (chunk == 0) {
    return 0;
  }
  // The cap also holds for a body whose length the server did not announce,
  // which CURLOPT_MAXFILESIZE_LARGE cannot refuse up front.
  const std::size_t held = static_cast<std::size_t>(ReceiveBuffer.length);
  const auto cap = static_cast<std::size_t>(fetchLimits.maxReplyBytes);
  if (held > cap || chunk > cap - held) {
    return 0;
  }
  // One spare byte past the data, never written: room for a terminator should
  // a reader ever want the bytes as text in place. The block at least
  // doubles when it grows, so a reply of many chunks is copied a few times,
  // not once per chunk; it never grows past the cap and its spare byte.
  const std::size_t needed = held + chunk + 1;
  const auto capacity = static_cast<std::size_t>(ReceiveBuffer.capacity);
  if (needed > capacity) {
    std::size_t room =
        capacity < kFirstBlockBytes ? kFirstBlockBytes : 2 * capacity;
    if (room > cap + 1) room = cap + 1;
    if (room < needed) room = needed;
    void* grown = std::realloc(ReceiveBuffer.data, room);
    if (grown == nullptr) {
      // A reply that lost a chunk must not pass for whole: returning less
      // than the chunk makes libcurl fail the transfer, and the old block
      // stays for GetSyncData to free.
      return 0;
    }
    ReceiveBuffer.data = static_cast<char*>(grown);
    ReceiveBuffer.capacity = static_cast<std::int32_t>(room);
  }
  std::memcpy(ReceiveBuffer.data + held, data, chunk);
  ReceiveBuffer.length = static_cast<std::int32_t>(held + chunk);
  return chunk;
}

void KestServer::InitializeTransport() {
  // Its result does not change what the library does, and it is never
  // undone.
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

int KestServer::GetSyncData(const std::string& url, std::string& reply,
                            FetchSession* session, FetchResult* result) {
  FetchResult ignored;
  FetchResult& outcome = result != nullptr ? *result : ignored;
  outcome = FetchResult::NotAsked;
  reply.clear();
  if (url.empty()) {
    return 0;
  }
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    return 0;
  }
  const detail::FetchLimits limits = fetchLimits;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, ReceiveCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  // This runs on the synchronisation thread: libcurl must not use signals
  // (its resolver time-out would otherwise raise SIGALRM in the host).
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.transferTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(limits.maxReplyBytes));
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, detail::SslOptions());
  if (session != nullptr && session->share_ != nullptr) {
    curl_easy_setopt(handle, CURLOPT_SHARE,
                     static_cast<CURLSH*>(session->share_));
  }
#if KESTNET_TEST_SEAMS
  if (const char* caFile = std::getenv(detail::kTestCaFileVariable)) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, caFile);
  }
#endif
  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    LogLine("KestServer::GetSyncData", "curl_easy_perform() failed: %s. url=%s",
            curl_easy_strerror(code), EscapeLogText(RedactUrl(url)).c_str());
    outcome = IsNoAnswer(code) ? FetchResult::NoAnswer : FetchResult::BadReply;
  } else {
    GetRevData(reply);
    outcome = reply.empty() ? FetchResult::BadReply : FetchResult::Reply;
  }
  // Whatever happened, the next request starts with an empty buffer.
  std::free(ReceiveBuffer.data);
  ReceiveBuffer = ReceiveBlock();
  curl_easy_cleanup(handle);
  return 0;
}

int KestServer::GetRevData(std::string& reply) {
  detail::UnframeReply(
      reinterpret_cast<const unsigned char*>(ReceiveBuffer.data),
      static_cast<std::size_t>(ReceiveBuffer.length), reply);
  return 0;
}

}  // namespace kestnet
