// One synchronisation run: the tip ids of the product, then each tip's
// fields, into kest.xml and into a new table that replaces the served one.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/kest_config.h"
#include "core/kest_net.h"
#include "log/log_line.h"
#include "log/log_text.h"
#include "sync/kest_server.h"
#include "sync/query_escape.h"
#include "sync/reply_parser.h"

namespace kestnet {

namespace {

constexpr const char kMethod[] = "KestNet::SynchronizationFromServer";

using Clock = std::chrono::steady_clock;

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
    std::string reply;
    noAnswer = true;
    for (int attempt = 0; attempt < 2 && reply.empty() && !OutOfTime();
         ++attempt) {
      FetchResult result = FetchResult::NotAsked;
      KestServer::GetSyncData(url, reply, &session_, &result);
      noAnswer = result == FetchResult::NoAnswer && noAnswer;
    }
    return reply;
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
std::string TidsUrl(const KestNet& core) {
  return core.Url() + "/" + core.PidObj() + "?" +
         "pid=" + EscapeQueryValue(core.PidId()) +
         "&edtion=" + EscapeQueryValue(core.Edition());
}

std::string FieldsUrl(const KestNet& core, const std::string& tid) {
  return core.Url() + "/" + core.TidObj() + "?tid=" + EscapeQueryValue(tid);
}

FieldTable BuildFieldTable(const FieldList& fields,
                           const KeywordTable& keywords) {
  FieldTable table;
  for (const auto& [name, value] : fields) {
    const auto keyword = keywords.find(name);
    if (keyword != keywords.end()) table[keyword->second] = Field{name, value};
  }
  return table;
}

// A listed tip whose fields did not arrive (or that was not asked for)
// keeps what it had: the server still has it, and dropping it would lose it
// until a later run succeeds. Copies those tips from the served table into
// newTips and returns the served tips that the list lacks: only they are
// stale. (A run that ends with no tip at all changes nothing.)
std::vector<std::string> KeepListedTips(const KestNet& core,
                                        const std::vector<std::string>& tids,
                                        TipTable& newTips) {
  std::vector<std::string> stale;
  // Let go before the publication, which can then free the old table.
  const PublishedTips::Hold oldTips = core.ServedTips();
  for (const std::string& tid : tids) {
    if (newTips.count(tid) != 0) continue;
    const std::size_t index = oldTips->Find(std::string_view(tid));
    if (index != FlatTipTable::kNotFound) newTips[tid] = oldTips->Fields(index);
  }
  for (std::size_t i = 0; i < oldTips->Size(); ++i) {
    std::string tid(oldTips->TipId(i));
    if (newTips.count(tid) == 0) stale.push_back(std::move(tid));
  }
  return stale;
}

}  // namespace

int KestNet::SynchronizationFromServer(KestNet* kestNet) {
  const KestNet& core = *kestNet;
  if (core.Url().empty() || core.PidId().empty() || core.Keywords().empty()) {
    LogLine(kMethod, "unable sync!");
    return 0;
  }

  RunRequests requests;
  bool noAnswer = false;
  const std::string tidReply = requests.FetchWithRetry(TidsUrl(core), noAnswer);
  if (tidReply.empty()) {
    LogLine(kMethod, "can't get tids! pid=%s, edition=%s",
            EscapeLogText(core.PidId()).c_str(),
            EscapeLogText(core.Edition()).c_str());
    return 0;
  }
  std::vector<std::string> tids;
  ParseTidReply(tidReply, tids);
  if (tids.empty()) {
    LogLine(kMethod, "error tids!");
    return 0;
  }

  auto newTips = std::make_shared<TipTable>();
  {
    KestConfig config(core.ConfigPath());
    const int failuresToStop = requests.Limits().transportFailuresToStop;
    int failuresInRow = 0;
    std::size_t asked = 0;
    for (; asked < tids.size(); ++asked) {
      const std::string& tid = tids[asked];
      if (requests.OutOfTime()) {
        LogLine(kMethod,
                "stop asking after %u of %u tips: the run took longer than "
                "%ld ms",
                static_cast<unsigned>(asked),
                static_cast<unsigned>(tids.size()),
                requests.Limits().runLimitMs);
        break;
      }
      const std::string reply =
          requests.FetchWithRetry(FieldsUrl(core, tid), noAnswer);
      if (reply.empty()) {
        LogLine(kMethod, "can't get fields! pid=%s, tid=%s",
                EscapeLogText(core.PidId()).c_str(),
                EscapeLogText(tid).c_str());
        failuresInRow = noAnswer ? failuresInRow + 1 : 0;
        if (failuresInRow >= failuresToStop) {
          ++asked;
          LogLine(kMethod,
                  "stop asking after %u of %u tips: %d tips in a row got no "
                  "answer from the server",
                  static_cast<unsigned>(asked),
                  static_cast<unsigned>(tids.size()), failuresInRow);
          break;
        }
        continue;
      }
      failuresInRow = 0;
      FieldList fields;
      ParseFieldReply(reply, fields);
      if (core.Keywords().size() > fields.size()) {
        LogLine(kMethod, "keys(size) > fields(size). tid=%s",
                EscapeLogText(tid).c_str());
      }
      config.WriteFields(tid, fields);
      (*newTips)[tid] = BuildFieldTable(fields, core.Keywords());
    }

    const std::vector<std::string> stale = KeepListedTips(core, tids, *newTips);
    if (!newTips->empty()) {
      for (const std::string& tid : stale) config.RemoveTid(tid);
      kestNet->PublishTips(std::move(newTips));
    }
  }  // the KestConfig saves kest.xml here when it was changed
  return 1;
}

}  // namespace kestnet
