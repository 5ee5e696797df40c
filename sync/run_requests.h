// The requests of one synchronisation run: one fetch session for all of
// them, and the bounds after which the run stops asking.
#ifndef KESTNET_SYNC_RUN_REQUESTS_H
#define KESTNET_SYNC_RUN_REQUESTS_H

#include <chrono>
#include <string>
#include <utility>

#include "sync/fetch_session.h"

namespace kestnet {

class RunRequests {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RunRequests(const StopFlag* stop)
      : session_(stop),
        deadline_(Clock::now() +
                  std::chrono::milliseconds(session_.Limits().runLimitMs)) {}

  // One request asked alone (the tip-id list), tried at most twice in a
  // row, the second time at once; an empty reply counts as a failure. The
  // first one chooses the run's proxy (FetchSession::ChooseProxy). No
  // attempt starts once the run is past its limit. Each attempt's records
  // are logged as it ends. noAnswer tells whether every attempt made got no
  // answer at all. The last attempt: its text is the reply when its result
  // is Reply.
  Attempt FetchWithRetry(const std::string& url, bool& noAnswer) {
    session_.ChooseProxy(url);
    Attempt attempt;
    noAnswer = true;
    for (int made = 0; made < 2 && attempt.result != FetchResult::Reply &&
                       !OutOfTime() && !Stopped();
         ++made) {
      attempt = session_.FetchOne(url);
      attempt.LogRecords(url);
      noAnswer = attempt.result == FetchResult::NoAnswer && noAnswer;
    }
    return attempt;
  }

  bool OutOfTime() const { return Clock::now() >= deadline_; }
  // True once the run was asked to stop (StopFlag).
  bool Stopped() const { return session_.Stopped(); }
  const FetchLimits& Limits() const { return session_.Limits(); }
  FetchSession& Session() { return session_; }

 private:
  FetchSession session_;
  const Clock::time_point deadline_;
};

}  // namespace kestnet

#endif  // KESTNET_SYNC_RUN_REQUESTS_H
