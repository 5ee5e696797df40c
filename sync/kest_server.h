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

// A synchronisation run that cannot finish stops asking: after this many
// tips in a row whose attempts both failed to reach the server or to get an
// answer, or once it has lasted this long (far above a healthy run of
// thousands of tips), so that a host waiting for the run at clean-up is held
// minutes, not hours.
inline constexpr int kTransportFailuresToStop = 3;
inline constexpr long kRunLimitSeconds = 10 * 60;

// Connections a run opens to its server at once where requests cannot share
// one (HTTP/1.1): what browsers allow per host, so a run of many installations
// asks no more of a server than a browser would.
inline constexpr long kMaxHostConnections = 6;
// Requests a run keeps in flight on one HTTP/2 connection: what nginx allows
// by default (http2_max_concurrent_streams 128). A server that allows fewer
// says so in its settings, and libcurl keeps to them.
inline constexpr long kMaxStreamsInFlight = 128;

// The reply bytes of one request, in arrival order, with no terminator
// after them. Each request has its own, so every way out of a request
// releases what it received and the next one starts empty.
class ReceiveBlock {
 public:
  ReceiveBlock() = default;
  ~ReceiveBlock();
  ReceiveBlock(const ReceiveBlock&) = delete;
  ReceiveBlock& operator=(const ReceiveBlock&) = delete;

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

// libcurl's write callback; user is the request's ReceiveBlock. Returns
// size * count after appending the bytes, or 0 (libcurl then aborts the
// transfer) when the block cannot grow or would pass the reply cap.
std::size_t ReceiveCallback(char* data, std::size_t size, std::size_t count,
                            void* user);

class FetchSession;

// How a request ended.
enum class FetchResult {
  Reply,     // the payload arrived
  NoAnswer,  // no answer from the server: a time-out, a refused, reset or
             // closed connection, a host not found
  BadReply,  // an answer that is no reply: a bad frame, an empty payload,
             // a refused size
  NotAsked,  // no request made (an empty url, no handle)
  PutOff,    // ended before its reply, which would have passed the room for
             // replies in flight: no attempt, to be asked again
};

// One request's outcome: the unframed payload in the ANSI code page when
// result is Reply, "" otherwise.
struct Reply {
  FetchResult result = FetchResult::NotAsked;
  std::string text;
};

class KestServer {
 public:
  // Sets libcurl up for the process, once; later calls do nothing. The
  // first synchronisation calls it under the ApiLock before its thread
  // starts, so that making the core object (a host's first lookup) does not
  // pay for it; it is never undone.
  static void InitializeTransport();

  // Fetches url: no request for an empty url; a transfer error or a bad
  // frame is logged here and gives an empty text. Within session the
  // request shares the run's connections (nullptr: a session of its own);
  // nothing else may be in flight there meanwhile.
  static Reply GetSyncData(const std::string& url,
                           FetchSession* session = nullptr);

  // Unframes block into reply; false, with reply as it was, when the frame
  // is bad (logged).
  static bool GetRevData(const ReceiveBlock& block, std::string& reply);
};

namespace detail {

struct FetchLimits {
  long connectTimeoutMs;
  long transferTimeoutMs;
  std::int32_t maxReplyBytes;
  // Of a synchronisation run (sync/synchronization.cpp).
  int transportFailuresToStop = kTransportFailuresToStop;
  long runLimitMs = kRunLimitSeconds * 1000;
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

// True for the ends of a transfer (libcurl codes) that mean the server gave
// no answer: it was not found, refused or reset the connection, closed it
// without a reply or in the middle of one, or let the time-out pass. A run
// stops asking after a few tips that end so; every other end is an answer
// of some kind.
bool IsNoAnswer(int transferCode);

// The frame check of a reply body, kept so that its record can be logged
// later (LogFrameFault), when the run reaches the reply's tip.
struct FrameCheck {
  enum class Fault { None, Short, Head, Tail };
  Fault fault = Fault::None;
  std::size_t length = 0;  // the body's length, for Short
  unsigned char byte = 0;  // the first or last byte, for Head and Tail
};
FrameCheck CheckFrame(const unsigned char* data, std::size_t length);
// Logs the record of a bad frame under KestServer::GetRevData ("rev
// nmemb=%d", "rev h=0x%02X", "rev t=0x%02X"); nothing for a good one.
void LogFrameFault(const FrameCheck& check);
// The payload of a body whose frame is good, in the ANSI code page, up to
// its first zero byte; "" when it starts with one.
std::string PayloadText(const unsigned char* data, std::size_t length);
// Logs "curl_easy_perform() failed: %s. url=%s" under
// KestServer::GetSyncData, the address without credentials or control
// bytes.
void LogTransferFailure(int transferCode, const std::string& url);

// The frame check of a reply and its conversion to the ANSI code page, on
// any block of bytes, logging its records under KestServer::GetRevData.
// False, with reply as it was, when the frame is bad.
bool UnframeReply(const unsigned char* data, std::size_t length,
                  std::string& reply);

}  // namespace detail

}  // namespace kestnet

#endif  // KESTNET_SYNC_KEST_SERVER_H
