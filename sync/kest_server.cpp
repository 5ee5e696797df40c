// KestServer: the HTTP fetch through libcurl's easy interface, and the
// unframing of the reply.
#include "sync/kest_server.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/text_convert.h"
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
          kMaxReplyBytes};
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
  // a reader ever want the bytes as text in place.
  void* grown = std::realloc(ReceiveBuffer.data, held + chunk + 1);
  if (grown == nullptr) {
    // A reply that lost a chunk must not pass for whole: returning less than
    // the chunk makes libcurl fail the transfer, and the old block stays for
    // GetSyncData to free.
    return 0;
  }
  ReceiveBuffer.data = static_cast<char*>(grown);
  std::memcpy(ReceiveBuffer.data + held, data, chunk);
  ReceiveBuffer.length = static_cast<std::int32_t>(held + chunk);
  return chunk;
}

int KestServer::GetRevData(std::string& reply) {
  detail::UnframeReply(
      reinterpret_cast<const unsigned char*>(ReceiveBuffer.data),
      static_cast<std::size_t>(ReceiveBuffer.length), reply);
  return 0;
}

int KestServer::GetSyncData(const std::string& url, std::string& reply) {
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
#if KESTNET_TEST_SEAMS
  if (const char* caFile = std::getenv(detail::kTestCaFileVariable)) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, caFile);
  }
#endif
  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    LogLine("KestServer::GetSyncData", "curl_easy_perform() failed: %s. url=%s",
            curl_easy_strerror(code), EscapeLogText(RedactUrl(url)).c_str());
  } else {
    GetRevData(reply);
  }
  // Whatever happened, the next request starts with an empty buffer.
  std::free(ReceiveBuffer.data);
  ReceiveBuffer = ReceiveBlock();
  curl_easy_cleanup(handle);
  return 0;
}

}  // namespace kestnet
