// Every bound of a synchronisation run, its requests and its replies, each
// with its reason; a value derived from another is written as that
// derivation. FetchLimits holds the few a run reads at run time, so that a
// test can shorten them; the rest are fixed.
#ifndef KESTNET_SYNC_LIMITS_H
#define KESTNET_SYNC_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace kestnet {

// --- One request: a server that accepts and never answers ends the
// attempt, and a hostile or broken one cannot fill the host's memory.
inline constexpr long kConnectTimeoutSeconds = 10;
// The transfer time-out counts from when the request goes out.
inline constexpr long kTransferTimeoutSeconds = 30;
inline constexpr std::int32_t kMaxReplyBytes = 16 * 1024 * 1024;
// A reply's headers: what HTTP/2's header compression (nghttp2) takes in
// one field, and far above what a tip server sends (a few hundred bytes,
// or a CDN's few kilobytes). Over HTTP/2 libcurl hands a stream's headers
// on through its receive buffer, one per request in flight: room for them
// and their status line, and little more.
inline constexpr long kMaxHeaderBytes = 64 * 1024;
inline constexpr long kHttp2ReceiveBufferBytes = kMaxHeaderBytes + 1024;

// --- One run. It stops asking after this many tips in a row whose
// attempts both failed to reach the server or to get an answer, or once it
// has lasted this long (far above a healthy run of thousands of tips), so
// that a host waiting for the run at clean-up is held minutes, not hours.
inline constexpr int kTransportFailuresToStop = 3;
inline constexpr long kRunLimitSeconds = 10 * 60;
// It also stops after this many tips in a row without a usable reply of
// any kind (an error page, an empty or cut body, no answer): a catalogue
// with tips missing misses a few in a row, while a server that answers
// every request with an error page would otherwise be asked twice for
// each of up to kMaxTipsInList tips.
inline constexpr int kUnusableRepliesToStop = 100;
// Records of one kind (a failed transfer, a bad frame, a tip without
// fields ...) a run writes; past it, one record at the run's end gives the
// number left out, so that one run of a hostile server adds kilobytes to
// kestnet.log, not megabytes.
inline constexpr unsigned kRecordsOfAKind = 100;

// Connections a run opens to its server at once where requests cannot
// share one (HTTP/1.1): what browsers allow per host, so a run of many
// installations asks no more of a server than a browser would.
inline constexpr long kMaxHostConnections = 6;
// Requests a run keeps in flight on one HTTP/2 connection: what nginx
// allows by default (http2_max_concurrent_streams 128). A server that
// allows fewer says so in its settings, and libcurl keeps to them.
inline constexpr long kMaxStreamsInFlight = 128;

// --- The window of tips in flight follows the server: it starts at one
// request and goes back to one after a request that got no answer. An
// answer within kPaceSlackMs of the fastest answer of the run shows no
// queue at the server: the window doubles. One that took at most
// kPaceFactor times the fastest and kPaceSlackMs more keeps pace: it grows
// by one (doubling each round trip). A later one narrows it by half, once
// a round trip. A server that answers its requests one after another then
// has a few in flight, not a queue that outlasts the time-out (doubling
// stops once a queue costs kPaceSlackMs; 128 requests queued behind
// answers that fast wait 6.4 s), and a server that answers them together
// the most the connection carries after a round trip or two.
inline constexpr long kPaceFactor = 2;
inline constexpr long kPaceSlackMs = 50;
// Where the tip-id list came back over HTTP/2, the tips' window starts
// this wide: the connection is made and carries many streams, and even a
// server that answers them one after another answers the 16th within 16
// of its answer times, far inside the time-out at any pace a tip server
// keeps (0.4 s each: 6.4 s).
inline constexpr std::size_t kFirstWindowOverHttp2 = 16;

// --- What one reply may become once parsed. A short text can stand for a
// great many items ("x=*" is a pair in three bytes, "+" an empty tip id in
// one), and every item costs far more in memory, in kest.xml and at every
// later start than its bytes in the reply. The limits are far above any
// real catalogue; a reply past one of them is a failed reply.

// Tip ids in one list: every tip costs a request, so a longer list could
// not be fetched within a run anyway. A list past it changes nothing.
inline constexpr std::size_t kMaxTipsInList = 100000;
// Pairs in one tip's fields: a tip is a few fields shown in a pop-up.
inline constexpr std::size_t kMaxFieldsInTip = 1000;
// Bytes of one tip as stored: its field names and values together.
inline constexpr std::size_t kMaxTipBytes = 1024 * 1024;

// --- What a run holds.
// Bytes of replies a run holds while they arrive or wait for the tips
// before theirs, beside the first tip it waits for: one reply cap, so that
// replies in flight together hold at most twice what one request alone
// may. A request that would pass it is put off and asked again once its tip
// is the first waited for; replies of any real catalogue are far too small
// for that.
inline constexpr std::size_t kMaxBytesInFlight =
    static_cast<std::size_t>(kMaxReplyBytes);
// Bytes of every tip a run fetched, held until the run applies them: twice
// the reply cap keeps a run's memory a small multiple of one reply. The
// tips past it keep what they had.
inline constexpr std::size_t kMaxRunBytes =
    2 * static_cast<std::size_t>(kMaxReplyBytes);

// The bounds a run reads when it starts: the constants above unless a test
// set others (sync_seams.h).
struct FetchLimits {
  long connectTimeoutMs = kConnectTimeoutSeconds * 1000;
  long transferTimeoutMs = kTransferTimeoutSeconds * 1000;
  std::int32_t maxReplyBytes = kMaxReplyBytes;
  int transportFailuresToStop = kTransportFailuresToStop;
  long runLimitMs = kRunLimitSeconds * 1000;
};

// The limits the next run or request uses.
FetchLimits CurrentFetchLimits();

}  // namespace kestnet

#endif  // KESTNET_SYNC_LIMITS_H
