#include "sync/sync_seams.h"

#if KESTNET_TEST_SEAMS
#include <cstdlib>

namespace kestnet {

namespace {

// Written by the thread that runs the sessions; tests read it afterwards.
TransferCounts transferCounts;

}  // namespace

TransferCounts TransferCountsForTests() { return transferCounts; }
void ResetTransferCountsForTests() { transferCounts = TransferCounts(); }

namespace seams {

void TransferStarted(CURL* easy, std::size_t inFlight) {
  if (const char* caFile = std::getenv(kTestCaFileVariable)) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile);
  }
  if (static_cast<int>(inFlight) > transferCounts.peakInFlight) {
    transferCounts.peakInFlight = static_cast<int>(inFlight);
  }
}

void TransferEnded(CURL* easy, bool answered, bool overHttp2) {
  long connections = 0;
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connections);
  transferCounts.connectionsMade += connections;
  if (!answered) return;
  ++transferCounts.transfers;
  if (overHttp2) ++transferCounts.overHttp2;
}

void BytesHeld(std::size_t bytes) {
  if (bytes > transferCounts.peakBytes) transferCounts.peakBytes = bytes;
}

}  // namespace seams

}  // namespace kestnet
#endif
