// FetchSession: the requests of one synchronisation run, in flight together
// on one libcurl multi handle.
//
// Over HTTPS the requests share one HTTP/2 connection where the server
// offers it (ALPN); over HTTP/1.1 a run opens at most kMaxHostConnections
// connections to its server and keeps each for the next request where the
// server allows. The connections share their TLS sessions. A session is used
// by one thread, and each request keeps an easy handle and a receive block
// of its own.
#ifndef KESTNET_SYNC_FETCH_SESSION_H
#define KESTNET_SYNC_FETCH_SESSION_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sync/kest_server.h"

namespace kestnet {

// Set from another thread to end a run's requests at once (the library is
// being unloaded).
using StopFlag = std::atomic<bool>;

// What one attempt of a request came to, with what its records need. The
// records are logged by the caller (LogRecords) when it reaches the
// request's place, so that a run logs them in list order whatever order the
// replies came in.
struct Attempt {
  FetchResult result = FetchResult::NotAsked;
  std::string text;      // the payload in the ANSI code page, for Reply
  int transferCode = 0;  // libcurl's end of the transfer; 0 when it ended well
  detail::FrameCheck frame;  // the frame check, when the transfer ended well

  // Logs what the fetch of one request logs: the transfer's failure under
  // KestServer::GetSyncData or a bad frame under KestServer::GetRevData;
  // nothing for a reply, a request not made or one put off.
  void LogRecords(const std::string& url) const;
};

class FetchSession {
 public:
  // With stop, every transfer ends as soon as it is set: the progress
  // callback aborts them, and Wait returns. Without a multi handle (libcurl
  // could not make one) no request can start.
  explicit FetchSession(const StopFlag* stop = nullptr);
  // Ends whatever is still in flight.
  ~FetchSession();
  FetchSession(const FetchSession&) = delete;
  FetchSession& operator=(const FetchSession&) = delete;

  // Starts a GET of url as request tag (one tag per request in flight);
  // false when no transfer could be made.
  bool Start(std::size_t tag, const std::string& url);
  // Ends every transfer in flight, with no result.
  void CancelAll();
  std::size_t InFlight() const { return transfers_.size(); }

  // Drives the transfers until one or more end and appends (tag, attempt)
  // for each; returns at once when nothing is in flight or the session is
  // stopped.
  void Wait(std::vector<std::pair<std::size_t, Attempt>>& ended);
  // One request alone (nothing else may be in flight): NotAsked when it
  // could not start or the session is stopped.
  Attempt FetchOne(const std::string& url);

  // The room for replies (kMaxBytesInFlight): what the transfers other than
  // the one tagged first have received, and held (the replies that arrived
  // and wait to be applied), may not pass it together; a transfer that
  // would pass it ends as PutOff. The transfer tagged first always goes on,
  // so a run always gets its first tip.
  void SetRoom(std::size_t first, std::size_t held);
  // True while a new request would still find room.
  bool HasRoom() const;

  // True when the last transfer that ended went over HTTP/2, where the
  // requests share one connection.
  bool Multiplexes() const { return multiplexes_; }
  bool Stopped() const;

 private:
  struct Transfer;
  static std::size_t Write(char* data, std::size_t size, std::size_t count,
                           void* user);
  Attempt Finish(Transfer& transfer, int code);
  void Remove(std::size_t index);
  std::size_t ReceivedByOthers() const;

  const StopFlag* const stop_;
  const detail::FetchLimits limits_;
  void* multi_ = nullptr;  // a CURLM*, opaque so that callers need no curl.h
  void* share_ = nullptr;  // a CURLSH* for the TLS sessions, or null
  std::vector<std::unique_ptr<Transfer>> transfers_;
  std::size_t received_ = 0;  // bytes in the blocks of every transfer
  std::size_t firstTag_ = 0;
  std::size_t held_ = 0;
  bool multiplexes_ = false;
};

namespace detail {

#if KESTNET_TEST_SEAMS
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

}  // namespace detail

}  // namespace kestnet

#endif  // KESTNET_SYNC_FETCH_SESSION_H
