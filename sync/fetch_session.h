// FetchSession: the requests of one synchronisation run, in flight together
// on one libcurl multi handle, and Attempt, what one request came to.
//
// Over HTTPS the requests share one HTTP/2 connection where the server
// offers it (ALPN); over HTTP/1.1 a run opens at most kMaxHostConnections
// connections to its server and keeps each for the next request where the
// server allows. The connections share their TLS sessions. A session is used
// by one thread, and each request keeps an easy handle and a receive block
// of its own.
#ifndef KESTNET_SYNC_FETCH_SESSION_H
#define KESTNET_SYNC_FETCH_SESSION_H

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sync/limits.h"
#include "sync/reply_frame.h"
#include "sync/stop_flag.h"

namespace kestnet {

// Sets libcurl up for the process, once; later calls do nothing. The first
// synchronisation calls it under the ApiLock before its thread starts, so
// that making the core object (a host's first lookup) does not pay for it;
// it is never undone.
void InitializeTransport();

// How a request ended.
enum class FetchResult {
  Reply,     // the payload arrived
  NoAnswer,  // no answer from the server: a time-out, a refused, reset or
             // closed connection, a host not found
  BadReply,  // an answer that is no reply: a bad frame, an empty payload,
             // a refused size
  NotAsked,  // no request made (no handle, a stopped session)
  PutOff,    // ended before its reply, which would have passed the room for
             // replies in flight: no attempt, to be asked again
};

// What one attempt of a request came to, with what its records need. The
// records are logged by the caller (LogRecords) when it reaches the
// request's place, so that a run logs them in list order whatever order the
// replies came in.
struct Attempt {
  FetchResult result = FetchResult::NotAsked;
  std::string text;      // the payload in the ANSI code page, for Reply
  int transferCode = 0;  // libcurl's end of the transfer; 0 when it ended well
  FrameCheck frame;      // the frame check, when the transfer ended well
  long httpStatus = 0;   // the server's status, when the transfer ended well
  // Whether the request went out, when it did and how long the server then
  // took until the transfer ended: what a run paces its window by.
  bool sent = false;
  std::chrono::steady_clock::time_point sentAt;
  std::chrono::steady_clock::duration answerTime{};

  // True when the attempt ended in a failure of the transfer itself (no
  // answer, a refused size, a protocol error) rather than in a body.
  bool TransferFailed() const { return transferCode != 0; }
  // True when LogRecords writes a record for it.
  bool HasRecord() const {
    return result != FetchResult::PutOff && result != FetchResult::NotAsked &&
           (TransferFailed() || frame.fault != FrameCheck::Fault::None);
  }
  // True for an answer that was no reply (a bad frame, an empty payload):
  // what LogUnusableReply logs.
  bool IsUnusableReply() const {
    return result == FetchResult::BadReply && !TransferFailed();
  }

  // Logs what the fetch of one request logs: the transfer's failure under
  // KestServer::GetSyncData (the address without credentials or control
  // bytes) or a bad frame under KestServer::GetRevData; nothing for a
  // reply, a request not made or one put off.
  void LogRecords(const std::string& url) const;
  // For an answer that was no reply (a bad frame, an empty payload), logs
  // the address asked and the server's HTTP status, which the records of
  // the frame do not show; nothing otherwise. A run logs it once for a tip
  // or list it did not get, after its own record of that.
  void LogUnusableReply(const std::string& url) const;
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

  // Chooses the proxy of the requests that start from now on, for url's
  // server (platform::ProxyFor), and logs it; a session chooses once, and
  // later calls do nothing. Without a choice, libcurl follows the
  // environment alone. Throws std::bad_alloc when the choice could not be
  // asked for.
  void ChooseProxy(const std::string& url);
  // Starts a GET of url as request tag (one tag per request in flight);
  // false when no transfer could be made.
  bool Start(std::size_t tag, const std::string& url);
  // Ends every transfer in flight, with no result.
  void CancelAll();
  std::size_t InFlight() const { return transfers_.size(); }

  // Drives the transfers until one or more end and appends (tag, attempt)
  // for each; returns at once when nothing is in flight or the session is
  // stopped. A request's time-out counts from when it went out, not from
  // when it was started: one that waits for a connection or a stream of
  // its own is not yet asked.
  void Wait(std::vector<std::pair<std::size_t, Attempt>>& ended);
  // One request alone (nothing else may be in flight): NotAsked when it
  // could not start or the session is stopped. Logs nothing.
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
  // The limits the session's requests and its run keep to.
  const FetchLimits& Limits() const { return limits_; }

 private:
  struct Transfer;
  struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };
  struct ShareCleanup {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
  };

  static std::size_t Write(char* data, std::size_t size, std::size_t count,
                           void* user);
  static int Sent(void* user, char*, char*, int, int);
  Attempt Finish(Transfer& transfer, CURLcode code);
  // Ends, as timed out, every transfer whose request went out longer ago
  // than the transfer time-out.
  void EndOverdue(std::vector<std::pair<std::size_t, Attempt>>& ended);
  // How long Wait may sleep: until the next time-out, kStopCheckMs at most.
  long SleepMs() const;
  void Remove(Transfer& transfer);
  std::size_t ReceivedByOthers() const;

  const StopFlag* const stop_;
  const FetchLimits limits_;
  // Members go in reverse order: the transfers (already out of the multi
  // handle, CancelAll) before the multi handle that holds their
  // connections, and that before the share its handles use.
  std::unique_ptr<CURLSH, ShareCleanup> share_;  // TLS sessions, or null
  std::unique_ptr<CURLM, MultiCleanup> multi_;
  // Each transfer knows its index here, so a finished one is found through
  // CURLINFO_PRIVATE and removed by a swap with the last.
  std::vector<std::unique_ptr<Transfer>> transfers_;
  std::size_t received_ = 0;  // bytes in the blocks of every transfer
  std::size_t firstTag_ = 0;
  std::size_t held_ = 0;
  bool multiplexes_ = false;
  bool proxyChosen_ = false;
  // False where libcurl chooses by itself (the environment's variables).
  bool proxySet_ = false;
  std::string proxy_;  // for CURLOPT_PROXY: "" for a direct connection
};

// CURLOPT_SSL_OPTIONS of every request: a best-effort revocation check
// where the system's TLS refuses a certificate whose status it cannot fetch
// (Schannel); 0 elsewhere. A revoked or untrusted certificate is refused.
long SslOptions();

}  // namespace kestnet

#endif  // KESTNET_SYNC_FETCH_SESSION_H
