// The fields phase of a run: a window of listed tips in flight, applied in
// list order.
//
// The window follows the server (the pacing constants of limits.h): it
// starts at one tip (kFirstWindowOverHttp2 once the list came over
// HTTP/2), grows while answers keep pace (fast while they come as fast as
// the fastest), up to what the connection
// carries (kMaxStreamsInFlight over HTTP/2, kMaxHostConnections
// otherwise), halves when they come late, and a request that got no answer
// brings it back to one. Retries take their turn in it like new tips. A
// server that stops answering therefore sees the requests a one-at-a-time
// run makes, a slow one a few in flight, and a healthy one many after a
// few round trips.
#include "sync/tip_window.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "log/log_line.h"
#include "log/record_methods.h"
#include "sync/limits.h"
#include "sync/reply_parser.h"
#include "text/log_escape.h"
#include "text/query_escape.h"
#include "text/url_join.h"

namespace kestnet {

namespace {

// Tip ids come from the server: percent-encoded so that none can add a
// query key or change the path.
std::string FieldsUrl(const HostSettings& host, const std::string& tid) {
  return JoinUrl(host.url, host.tidObj) + "?tid=" + EscapeQueryValue(tid);
}

// What a tip's fields cost a run while it holds them: their bytes and the
// pairs that hold them, so that a run of many tiny pairs is bounded too.
std::size_t HeldBytes(const FieldList& fields) {
  return StoredBytes(fields) + fields.size() * sizeof(FieldList::value_type);
}

// The records a run may write tip after tip, each kind bounded
// (kRecordsOfAKind); the names say which in the record of those left out.
enum class Repeated {
  FailedTransfer,
  BadFrame,
  NoFields,
  TooManyFields,
  TooManyTipBytes,
  FewerFields,
  UnusableReply,
};
struct RepeatedName {
  const char* method;
  const char* text;  // the record's first words
};
constexpr RepeatedName kRepeatedNames[] = {
    {record::kGetSyncData, "curl_easy_perform() failed"},
    {record::kGetRevData, "rev"},
    {record::kSyncRun, "can't get fields!"},
    {record::kSyncRun, "too many fields!"},
    {record::kSyncRun, "too many tip bytes!"},
    {record::kSyncRun, "keys(size) > fields(size)"},
    {record::kGetSyncData, "no usable reply"},
};
constexpr std::size_t kRepeatedKinds = std::size(kRepeatedNames);

class RecordBound {
 public:
  // True while a record of this kind is still to be written.
  bool Take(Repeated kind) {
    return ++counts_[static_cast<std::size_t>(kind)] <= kRecordsOfAKind;
  }
  // One record for each kind that passed its bound.
  void LogLeftOut() const {
    for (std::size_t k = 0; k < kRepeatedKinds; ++k) {
      if (counts_[k] <= kRecordsOfAKind) continue;
      LogLine(record::kSyncRun, "records left out: %u more like: %s: %s",
              counts_[k] - kRecordsOfAKind, kRepeatedNames[k].method,
              kRepeatedNames[k].text);
    }
  }

 private:
  std::array<unsigned, kRepeatedKinds> counts_{};
};

// One listed tip from its first request until the run applies it.
struct TipSlot {
  std::array<Attempt, 2> attempts;
  std::size_t made = 0;  // attempts made
  bool inFlight = false;
  bool due = true;      // its next request waits to start
  bool done = false;    // no request follows: it waits to be applied
  bool putOff = false;  // its request was put off: asked again as the first
};

class FieldsFetch {
 public:
  FieldsFetch(const HostSettings& host, const KeywordTable& keywords,
              RunRequests& requests, SyncRun& run)
      : host_(host),
        keywords_(keywords),
        requests_(requests),
        session_(requests.Session()),
        run_(run),
        count_(run.tids.size()),
        widest_(static_cast<std::size_t>(requests.Session().Multiplexes()
                                             ? kMaxStreamsInFlight
                                             : kMaxHostConnections)),
        width_(requests.Session().Multiplexes() ? kFirstWindowOverHttp2 : 1) {
  }

  void Run();

 private:
  TipSlot& Slot(std::size_t tip) { return window_[tip - first_]; }
  void StartDue(bool late);
  void Start(std::size_t tip);
  void Take(std::size_t tip, Attempt attempt);
  // Widens or narrows the window after an attempt.
  void Pace(const Attempt& attempt);
  // Applies the first tip of the window; false when a stop rule ended the
  // run there.
  bool ApplyFirst();
  // Ends the run at its time limit after applied tips.
  void StopForTime(std::size_t applied);

  const HostSettings& host_;
  const KeywordTable& keywords_;
  RunRequests& requests_;
  FetchSession& session_;
  SyncRun& run_;
  const std::size_t count_;
  const std::size_t widest_;
  std::deque<TipSlot> window_;  // the tips first_ to next_ - 1
  std::size_t first_ = 0;       // the first tip not yet applied
  std::size_t next_ = 0;        // the first tip not yet asked for
  // Tips that may be asked for from first_ on, and requests in flight.
  std::size_t width_;
  std::size_t held_ = 0;  // bytes of replies that wait to be applied
  int failuresInRow_ = 0;
  int unusableInRow_ = 0;
  std::size_t runBytes_ = 0;
  // The fastest answer of the run, and when the window was last narrowed:
  // an answer to a request sent before then narrows it no further.
  std::chrono::steady_clock::duration fastest_ =
      std::chrono::steady_clock::duration::max();
  std::chrono::steady_clock::time_point narrowedAt_;
  RecordBound records_;
};

void FieldsFetch::Run() {
  run_.tips.resize(count_);
  run_.end = SyncEnd::Completed;
  std::vector<std::pair<std::size_t, Attempt>> ended;
  while (first_ < count_) {
    if (requests_.Stopped()) {
      run_.end = SyncEnd::Stopped;
      return;
    }
    StartDue(requests_.OutOfTime());
    if (first_ == next_) {
      // Every tip before was applied, and this one could not be asked for.
      StopForTime(first_);
      break;
    }
    bool applied = false;
    bool stopped = false;
    while (first_ < next_ && window_.front().done) {
      if (!ApplyFirst()) {
        stopped = true;
        break;
      }
      applied = true;
    }
    if (stopped) {
      // What is in flight beyond the stop is never applied.
      session_.CancelAll();
      break;
    }
    // The window moved on: fill it before waiting.
    if (applied) continue;
    ended.clear();
    session_.Wait(ended);
    for (auto& [tip, attempt] : ended) Take(tip, std::move(attempt));
  }
  records_.LogLeftOut();
}

void FieldsFetch::StopForTime(std::size_t applied) {
  LogLine(record::kSyncRun,
          "stop asking after %u of %u tips: the run took longer than %ld ms",
          static_cast<unsigned>(applied), static_cast<unsigned>(count_),
          requests_.Limits().runLimitMs);
  run_.end = SyncEnd::OutOfTime;
}

// Retries go out before new tips, in list order, each in its turn within
// the window; no request starts once the run is past its limit: what was
// due then is done with the attempts it had.
void FieldsFetch::StartDue(bool late) {
  for (std::size_t i = 0; i < window_.size(); ++i) {
    TipSlot& slot = window_[i];
    if (!slot.due || slot.inFlight || (slot.putOff && i != 0)) continue;
    if (late) {
      slot.due = false;
      slot.done = true;
    } else if (session_.InFlight() < width_) {
      Start(first_ + i);
    }
  }
  while (!late && next_ < count_ && next_ - first_ < width_ &&
         session_.InFlight() < width_ &&
         (next_ == first_ || session_.HasRoom())) {
    window_.emplace_back();
    Start(next_++);
  }
}

void FieldsFetch::Start(std::size_t tip) {
  TipSlot& slot = Slot(tip);
  slot.due = false;
  if (session_.Start(tip, FieldsUrl(host_, run_.tids[tip]))) {
    slot.inFlight = true;
    return;
  }
  // No transfer could be made: an attempt that asked nothing.
  Take(tip, Attempt());
}

void FieldsFetch::Take(std::size_t tip, Attempt attempt) {
  TipSlot& slot = Slot(tip);
  slot.inFlight = false;
  if (attempt.result == FetchResult::PutOff) {
    slot.putOff = true;
    slot.due = true;
    return;
  }
  slot.putOff = false;
  Pace(attempt);
  held_ += attempt.text.size();
  const bool replied = attempt.result == FetchResult::Reply;
  slot.attempts[slot.made++] = std::move(attempt);
  slot.done = replied || slot.made == slot.attempts.size();
  slot.due = !slot.done;
  session_.SetRoom(first_, held_);
}

void FieldsFetch::Pace(const Attempt& attempt) {
  if (attempt.result == FetchResult::NotAsked) return;
  const auto now = std::chrono::steady_clock::now();
  // No answer, or a transfer that failed otherwise (over HTTP/2 a stream
  // that its connection could not carry): one request at a time, which
  // also gives such a stream its connection alone.
  if (attempt.TransferFailed() || !attempt.sent) {
    width_ = 1;
    narrowedAt_ = now;
    return;
  }
  fastest_ = std::min(fastest_, attempt.answerTime);
  const auto slack = std::chrono::milliseconds(kPaceSlackMs);
  if (attempt.answerTime <= fastest_ + slack) {
    width_ = std::min(width_ * 2, widest_);
  } else if (attempt.answerTime <= fastest_ * kPaceFactor + slack) {
    width_ = std::min(width_ + 1, widest_);
  } else if (attempt.sentAt > narrowedAt_) {
    width_ = std::max<std::size_t>(width_ / 2, 1);
    narrowedAt_ = now;
  }
}

// What a one-at-a-time run does after a tip's request: the request's
// records, then the tip's own, then the stop rule.
bool FieldsFetch::ApplyFirst() {
  if (window_.front().made == 0) {
    // Put off, then the run passed its limit before asking it again: the
    // tip was never asked, and the run ends before it.
    StopForTime(first_);
    return false;
  }
  TipSlot slot = std::move(window_.front());
  window_.pop_front();
  const std::size_t tip = first_++;
  const std::string& tid = run_.tids[tip];
  bool noAnswer = true;
  std::string reply;
  const std::string url = FieldsUrl(host_, tid);
  for (std::size_t k = 0; k < slot.made; ++k) {
    Attempt& attempt = slot.attempts[k];
    if (attempt.result == FetchResult::Reply) {
      held_ -= attempt.text.size();
      reply = std::move(attempt.text);
    } else if (attempt.HasRecord() &&
               records_.Take(attempt.TransferFailed()
                                 ? Repeated::FailedTransfer
                                 : Repeated::BadFrame)) {
      attempt.LogRecords(url);
    }
    noAnswer = attempt.result == FetchResult::NoAnswer && noAnswer;
  }
  session_.SetRoom(first_, held_);
  FetchedTip& fetched = run_.tips[tip];
  if (reply.empty()) {
    if (records_.Take(Repeated::NoFields)) {
      LogLine(record::kSyncRun, "can't get fields! pid=%s, tid=%s",
              EscapeLogText(host_.pidId).c_str(), EscapeLogText(tid).c_str());
    }
    if (slot.made > 0) {
      const Attempt& last = slot.attempts[slot.made - 1];
      if (last.IsUnusableReply() && records_.Take(Repeated::UnusableReply)) {
        last.LogUnusableReply(url);
      }
    }
    fetched.outcome = TipOutcome::NoReply;
    failuresInRow_ = noAnswer ? failuresInRow_ + 1 : 0;
    ++unusableInRow_;
    if (failuresInRow_ >= requests_.Limits().transportFailuresToStop) {
      LogLine(record::kSyncRun,
              "stop asking after %u of %u tips: %d tips in a row got no "
              "answer from the server",
              static_cast<unsigned>(first_), static_cast<unsigned>(count_),
              failuresInRow_);
      run_.end = SyncEnd::NoAnswer;
      return false;
    }
    if (unusableInRow_ >= kUnusableRepliesToStop) {
      LogLine(record::kSyncRun,
              "stop asking after %u of %u tips: %d tips in a row got no "
              "usable reply from the server",
              static_cast<unsigned>(first_), static_cast<unsigned>(count_),
              unusableInRow_);
      run_.end = SyncEnd::NoAnswer;
      return false;
    }
    return true;
  }
  failuresInRow_ = 0;
  unusableInRow_ = 0;
  if (!ParseFieldReply(reply, fetched.fields)) {
    if (records_.Take(Repeated::TooManyFields)) {
      LogLine(record::kSyncRun,
              "too many fields! pid=%s, tid=%s, limit=%u, %u bytes",
              EscapeLogText(host_.pidId).c_str(), EscapeLogText(tid).c_str(),
              static_cast<unsigned>(kMaxFieldsInTip),
              static_cast<unsigned>(kMaxTipBytes));
    }
    fetched.outcome = TipOutcome::OverLimit;
    return true;
  }
  const std::size_t held = HeldBytes(fetched.fields);
  if (held > kMaxRunBytes - runBytes_) {
    if (records_.Take(Repeated::TooManyTipBytes)) {
      LogLine(record::kSyncRun, "too many tip bytes! pid=%s, tid=%s, limit=%u",
              EscapeLogText(host_.pidId).c_str(), EscapeLogText(tid).c_str(),
              static_cast<unsigned>(kMaxRunBytes));
    }
    fetched.fields = FieldList();
    fetched.outcome = TipOutcome::OverLimit;
    return true;
  }
  runBytes_ += held;
  if (keywords_.size() > fetched.fields.size() &&
      records_.Take(Repeated::FewerFields)) {
    LogLine(record::kSyncRun, "keys(size) > fields(size). tid=%s",
            EscapeLogText(tid).c_str());
  }
  fetched.outcome = TipOutcome::Fetched;
  return true;
}

}  // namespace

void FetchTipFields(const HostSettings& host, const KeywordTable& keywords,
                    RunRequests& requests, SyncRun& run) {
  FieldsFetch(host, keywords, requests, run).Run();
}

}  // namespace kestnet
