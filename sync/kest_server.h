// KestServer: one HTTP GET into memory, and the check of the reply frame.
//
// A reply body is 0xEA, a UTF-8 payload, 0xEA; nothing else frames it and
// the HTTP status plays no part. The caller gets the payload in the ANSI
// code page, or "" when anything went wrong (already logged here).
#ifndef KESTNET_SYNC_KEST_SERVER_H
#define KESTNET_SYNC_KEST_SERVER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestnet {

// Limits of every request: a server that accepts and never answers ends the
// attempt, and a hostile or broken one cannot fill the host's memory.
inline constexpr long kConnectTimeoutSeconds = 10;
inline constexpr long kTransferTimeoutSeconds = 30;
inline constexpr std::int32_t kMaxReplyBytes = 16 * 1024 * 1024;

// The reply bytes of the request under way, in arrival order, with no
// terminator after them.
struct ReceiveBlock {
  char* data = nullptr;     // a malloc block, or null
  std::int32_t length = 0;  // bytes held; 0 when data is null
};

// One for the whole process and unguarded: only the synchronisation thread
// fetches, one request at a time. Empty between requests.
extern ReceiveBlock ReceiveBuffer;

// libcurl's write callback; ignores user. Returns size * count after
// appending the bytes to ReceiveBuffer, or 0 (libcurl then aborts the
// transfer) when the block cannot grow or would pass the reply cap.
std::size_t ReceiveCallback(char* data, std::size_t size, std::size_t count,
                            void* user);

class KestServer {
 public:
  // Fetches url into reply: the unframed payload in the ANSI code page.
  // Always 0; reply is "" for an empty url (no request), a transfer error or
  // a bad frame. Leaves ReceiveBuffer empty.
  static int GetSyncData(const std::string& url, std::string& reply);

  // Unframes ReceiveBuffer into reply. Always 0; reply is left as it was
  // when the frame is bad.
  static int GetRevData(std::string& reply);
};

namespace detail {

struct FetchLimits {
  long connectTimeoutMs;
  long transferTimeoutMs;
  std::int32_t maxReplyBytes;
};

// The limits the next request uses: the constants above unless a test set
// others.
FetchLimits CurrentFetchLimits();

// CURLOPT_SSL_OPTIONS of every request: a best-effort revocation check
// where the system's TLS refuses a certificate whose status it cannot fetch
// (Schannel); 0 elsewhere. A revoked or untrusted certificate is refused.
long SslOptions();

#if KESTNET_TEST_SEAMS
// Tests only: sets the limits of later requests (a short time-out, a small
// cap), so that a test need not wait 30 seconds or send 16 MiB.
void SetFetchLimitsForTests(const FetchLimits& limits);

// Tests only: back to the constants above.
void ResetFetchLimitsForTests();

// Tests only: the name of the environment variable that, when set to a PEM
// file, makes every HTTPS request trust the certificates in it instead of
// the system's (a test's own CA). Read at each request, so a host program
// that a test starts picks it up too.
inline constexpr char kTestCaFileVariable[] = "KESTNET_TEST_CA_FILE";
#endif

// The frame check and conversion of KestServer::GetRevData on any block of
// bytes, logging the same records; the fuzz target's entry. False, with
// reply as it was, when the frame is bad.
bool UnframeReply(const unsigned char* data, std::size_t length,
                  std::string& reply);

}  // namespace detail

}  // namespace kestnet

#endif  // KESTNET_SYNC_KEST_SERVER_H
