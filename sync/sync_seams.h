// The test seams of sync/: what tests set (the limits, a CA of their own)
// and read (what the transfers did), and the one-line hooks the transfer
// code calls, which are empty in a shipped build.
#ifndef KESTNET_SYNC_SYNC_SEAMS_H
#define KESTNET_SYNC_SYNC_SEAMS_H

#include <curl/curl.h>

#include <cstddef>

#include "sync/limits.h"

namespace kestnet {

#if KESTNET_TEST_SEAMS
// Tests only: sets the limits of later runs and requests (a short
// time-out, a small cap), so that a test need not wait 30 seconds or send
// 16 MiB; Reset goes back to the constants.
void SetFetchLimitsForTests(const FetchLimits& limits);
void ResetFetchLimitsForTests();

// Tests only: the name of the environment variable that, when set to a PEM
// file, makes every HTTPS request trust the certificates in it instead of
// the system's (a test's own CA). Read at each request, so a host program
// that a test starts picks it up too.
inline constexpr char kTestCaFileVariable[] = "KESTNET_TEST_CA_FILE";

// Tests only: what the sessions of this process did since the last reset.
struct TransferCounts {
  int transfers = 0;         // transfers that ended with an answer
  int overHttp2 = 0;         // of those, the ones that went over HTTP/2
  long connectionsMade = 0;  // connections the transfers had to open
  int peakInFlight = 0;      // the most transfers of one session at once
  // The most reply bytes one session held at once: received by the
  // transfers in flight and held for the tips waiting to be applied.
  std::size_t peakBytes = 0;
};
TransferCounts TransferCountsForTests();
void ResetTransferCountsForTests();
#endif

namespace seams {

#if KESTNET_TEST_SEAMS
// A transfer was set up and joined its session, which now has inFlight.
void TransferStarted(CURL* easy, std::size_t inFlight);
// A transfer ended; answered when libcurl ended it well.
void TransferEnded(CURL* easy, bool answered, bool overHttp2);
// A session holds bytes of replies.
void BytesHeld(std::size_t bytes);
#else
inline void TransferStarted(CURL*, std::size_t) {}
inline void TransferEnded(CURL*, bool, bool) {}
inline void BytesHeld(std::size_t) {}
#endif

}  // namespace seams

}  // namespace kestnet

#endif  // KESTNET_SYNC_SYNC_SEAMS_H
