// One synchronisation run: the tip ids of the product, then each tip's
// fields, and the table the run leaves.
#include "sync/synchronization.h"

#include <chrono>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "log/log_line.h"
#include "log/log_text.h"
#include "sync/kest_server.h"
#include "sync/query_escape.h"
#include "sync/reply_limits.h"
#include "sync/reply_parser.h"
#include "tips/tip_id_hash.h"

namespace kestnet {

namespace {

// The run's records carry the name of the core method that runs it, the
// name log readers know them by.
constexpr const char kMethod[] = "KestNet::SynchronizationFromServer";

using Clock = std::chrono::steady_clock;
using IdSet = std::unordered_set<std::string_view, TipIdHasher>;

// The requests of one run: one connection for all of them (FetchSession),
// and the bounds after which the run stops asking.
class RunRequests {
 public:
  RunRequests()
      : limits_(detail::CurrentFetchLimits()),
        deadline_(Clock::now() +
                  std::chrono::milliseconds(limits_.runLimitMs)) {}

  // Every request is tried at most twice in a row, the second time at once;
  // an empty reply counts as a failure (already logged by the fetch). No
  // attempt starts once the run is past its limit. noAnswer tells whether
  // every attempt made got no answer at all.
  std::string FetchWithRetry(const std::string& url, bool& noAnswer) {
    Reply reply;
    noAnswer = true;
    for (int attempt = 0;
         attempt < 2 && reply.result != FetchResult::Reply && !OutOfTime();
         ++attempt) {
      reply = KestServer::GetSyncData(url, &session_);
      noAnswer = reply.result == FetchResult::NoAnswer && noAnswer;
    }
    return std::move(reply.text);
  }

  bool OutOfTime() const { return Clock::now() >= deadline_; }
  const detail::FetchLimits& Limits() const { return limits_; }

 private:
  FetchSession session_;
  const detail::FetchLimits limits_;
  const Clock::time_point deadline_;
};

// Query values come from kest.xml and, for tip ids, from the server: they
// are percent-encoded so that none can add a query key or change the path.
std::string TidsUrl(const HostSettings& host) {
  return host.url + "/" + host.pidObj + "?" +
         "pid=" + EscapeQueryValue(host.pidId) +
         "&edtion=" + EscapeQueryValue(host.edition);
}

std::string FieldsUrl(const HostSettings& host, const std::string& tid) {
  return host.url + "/" + host.tidObj + "?tid=" + EscapeQueryValue(tid);
}

// What a tip's fields cost a run while it holds them: their bytes and the
// pairs that hold them, so that a run of many tiny pairs is bounded too.
std::size_t HeldBytes(const FieldList& fields) {
  return StoredBytes(fields) + fields.size() * sizeof(FieldList::value_type);
}

// Asks for the tip-id list into run; false (logged) when there is none.
bool FetchTipIds(const HostSettings& host, RunRequests& requests,
                 SyncRun& run) {
  bool noAnswer = false;
  const std::string reply = requests.FetchWithRetry(TidsUrl(host), noAnswer);
  if (reply.empty()) {
    LogLine(kMethod, "can't get tids! pid=%s, edition=%s",
            EscapeLogText(host.pidId).c_str(),
            EscapeLogText(host.edition).c_str());
    run.end = SyncEnd::NoTipIds;
    return false;
  }
  if (!ParseTidReply(reply, run.tids)) {
    LogLine(kMethod, "too many tids! pid=%s, edition=%s, limit=%u",
            EscapeLogText(host.pidId).c_str(),
            EscapeLogText(host.edition).c_str(),
            static_cast<unsigned>(kMaxTipsInList));
    run.end = SyncEnd::TipIdsOverLimit;
    return false;
  }
  if (run.tids.empty()) {
    LogLine(kMethod, "error tids!");
    run.end = SyncEnd::EmptyTipIds;
    return false;
  }
  return true;
}

// Asks for each listed tip's fields, in list order, into run.tips.
void FetchTipFields(const HostSettings& host, const KeywordTable& keywords,
                    RunRequests& requests, SyncRun& run) {
  const std::vector<std::string>& tids = run.tids;
  run.tips.resize(tids.size());
  const int failuresToStop = requests.Limits().transportFailuresToStop;
  int failuresInRow = 0;
  std::size_t runBytes = 0;
  run.end = SyncEnd::Completed;
  for (std::size_t asked = 0; asked < tids.size(); ++asked) {
    const std::string& tid = tids[asked];
    if (requests.OutOfTime()) {
      LogLine(kMethod,
              "stop asking after %u of %u tips: the run took longer than "
              "%ld ms",
              static_cast<unsigned>(asked), static_cast<unsigned>(tids.size()),
              requests.Limits().runLimitMs);
      run.end = SyncEnd::OutOfTime;
      return;
    }
    FetchedTip& tip = run.tips[asked];
    bool noAnswer = false;
    const std::string reply =
        requests.FetchWithRetry(FieldsUrl(host, tid), noAnswer);
    if (reply.empty()) {
      LogLine(kMethod, "can't get fields! pid=%s, tid=%s",
              EscapeLogText(host.pidId).c_str(), EscapeLogText(tid).c_str());
      tip.outcome = TipOutcome::NoReply;
      failuresInRow = noAnswer ? failuresInRow + 1 : 0;
      if (failuresInRow >= failuresToStop) {
        LogLine(kMethod,
                "stop asking after %u of %u tips: %d tips in a row got no "
                "answer from the server",
                static_cast<unsigned>(asked + 1),
                static_cast<unsigned>(tids.size()), failuresInRow);
        run.end = SyncEnd::NoAnswer;
        return;
      }
      continue;
    }
    failuresInRow = 0;
    if (!ParseFieldReply(reply, tip.fields)) {
      LogLine(kMethod, "too many fields! pid=%s, tid=%s, limit=%u, %u bytes",
              EscapeLogText(host.pidId).c_str(), EscapeLogText(tid).c_str(),
              static_cast<unsigned>(kMaxFieldsInTip),
              static_cast<unsigned>(kMaxTipBytes));
      tip.outcome = TipOutcome::OverLimit;
      continue;
    }
    const std::size_t held = HeldBytes(tip.fields);
    if (held > kMaxRunBytes - runBytes) {
      LogLine(kMethod, "too many tip bytes! pid=%s, tid=%s, limit=%u",
              EscapeLogText(host.pidId).c_str(), EscapeLogText(tid).c_str(),
              static_cast<unsigned>(kMaxRunBytes));
      tip.fields = FieldList();
      tip.outcome = TipOutcome::OverLimit;
      continue;
    }
    runBytes += held;
    if (keywords.size() > tip.fields.size()) {
      LogLine(kMethod, "keys(size) > fields(size). tid=%s",
              EscapeLogText(tid).c_str());
    }
    tip.outcome = TipOutcome::Fetched;
  }
}

// The table a run leaves and the served tips it drops. A listed tip whose
// fields did not arrive (or that was not asked for) keeps what it had: the
// server still has it, and dropping it would lose it until a later run
// succeeds. Only served tips that the list lacks are stale.
void PlanNextTips(const KeywordTable& keywords, const FlatTipTable& served,
                  SyncRun& run) {
  IdSet listed;
  IdSet fetched;
  for (std::size_t i = 0; i < run.tids.size(); ++i) {
    listed.insert(run.tids[i]);
    if (run.tips[i].outcome == TipOutcome::Fetched) fetched.insert(run.tids[i]);
  }
  // Every text is a view into run or served, both of which outlive Build.
  FlatTipTable::Builder builder;
  for (std::size_t i = 0; i < run.tids.size(); ++i) {
    const FetchedTip& tip = run.tips[i];
    if (tip.outcome != TipOutcome::Fetched) continue;
    // Also a tip without one keyword field: the server sent it so.
    builder.BeginTip(run.tids[i]);
    for (const auto& [name, value] : tip.fields) {
      const auto keyword = keywords.find(name);
      if (keyword != keywords.end()) {
        builder.AddField(keyword->second, keyword->first, value);
      }
    }
  }
  for (std::size_t i = 0; i < served.Size(); ++i) {
    const std::string_view tid = served.TipId(i);
    if (listed.count(tid) == 0) {
      run.stale.emplace_back(tid);
    } else if (fetched.count(tid) == 0) {
      builder.BeginTip(tid);
      served.ForEachField(
          i, [&builder](std::uint32_t keywordId, std::string_view name,
                        std::string_view value) {
            builder.AddField(keywordId, name, value);
          });
    }
  }
  run.next = builder.Build();
  if (run.next.Empty()) run.stale.clear();
}

}  // namespace

SyncRun Synchronize(const HostSettings& host, const KeywordTable& keywords,
                    const FlatTipTable& served) {
  SyncRun run;
  if (host.url.empty() || host.pidId.empty() || keywords.empty()) {
    LogLine(kMethod, "unable sync!");
    return run;
  }
  RunRequests requests;
  if (!FetchTipIds(host, requests, run)) return run;
  FetchTipFields(host, keywords, requests, run);
  PlanNextTips(keywords, served, run);
  return run;
}

}  // namespace kestnet
