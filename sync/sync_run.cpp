// One synchronisation run: the tip ids of the product, then the tips'
// fields (tip_fields.cpp), and the table the run leaves.
#include "sync/sync_run.h"

#include <string_view>
#include <unordered_set>

#include "log/log_line.h"
#include "log/record_methods.h"
#include "model/tip_id_hash.h"
#include "sync/limits.h"
#include "sync/reply_parser.h"
#include "sync/run_requests.h"
#include "sync/tip_window.h"
#include "text/log_escape.h"
#include "text/query_escape.h"
#include "text/url_join.h"
#include "text/url_redact.h"

namespace kestnet {

namespace {

using IdSet = std::unordered_set<std::string_view, TipIdHasher>;

// Query values come from kest.xml: they are percent-encoded so that none
// can add a query key or change the path.
std::string TidsUrl(const HostSettings& host) {
  return JoinUrl(host.url, host.pidObj) + "?" +
         "pid=" + EscapeQueryValue(host.pidId) +
         "&edtion=" + EscapeQueryValue(host.edition);
}

// Asks for the tip-id list into run; false (logged) when there is none.
bool FetchTipIds(const HostSettings& host, RunRequests& requests,
                 SyncRun& run) {
  bool noAnswer = false;
  const std::string url = TidsUrl(host);
  const Attempt last = requests.FetchWithRetry(url, noAnswer);
  const std::string& reply = last.text;
  if (requests.Stopped()) {
    run.end = SyncEnd::Stopped;
    return false;
  }
  if (reply.empty()) {
    LogLine(record::kSyncRun, "can't get tids! pid=%s, edition=%s",
            EscapeLogText(host.pidId).c_str(),
            EscapeLogText(host.edition).c_str());
    last.LogUnusableReply(url);
    run.end = SyncEnd::NoTipIds;
    return false;
  }
  if (!ParseTidReply(reply, run.tids)) {
    LogLine(record::kSyncRun, "too many tids! pid=%s, edition=%s, limit=%u",
            EscapeLogText(host.pidId).c_str(),
            EscapeLogText(host.edition).c_str(),
            static_cast<unsigned>(kMaxTipsInList));
    run.end = SyncEnd::TipIdsOverLimit;
    return false;
  }
  if (run.tids.empty()) {
    LogLine(record::kSyncRun, "error tids!");
    run.end = SyncEnd::EmptyTipIds;
    return false;
  }
  return true;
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
                    const FlatTipTable& served, const StopFlag* stop) {
  SyncRun run;
  // A url that cannot be asked says why before the run gives up; only http
  // and https are asked, so kest.xml cannot make a run read local files or
  // speak another protocol to a local port.
  if (host.url.empty()) {
    LogLine(record::kSyncRun, "no url in kest.xml: nothing asked");
  } else if (!IsHttpUrl(host.url)) {
    LogLine(record::kSyncRun,
            "url is not http or https: nothing asked. url=%s",
            EscapeLogText(RedactUrl(host.url)).c_str());
  }
  if (!IsHttpUrl(host.url) || host.pidId.empty() || keywords.empty()) {
    LogLine(record::kSyncRun, "unable sync!");
    return run;
  }
  RunRequests requests(stop);
  if (!FetchTipIds(host, requests, run)) return run;
  FetchTipFields(host, keywords, requests, run);
  if (run.end != SyncEnd::Stopped) PlanNextTips(keywords, served, run);
  return run;
}

}  // namespace kestnet
