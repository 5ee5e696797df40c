// One synchronisation run: the tip ids of the product, then each tip's
// fields, into kest.xml and into a new table that replaces the served one.
#include <memory>
#include <string>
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

// Every request is tried at most twice in a row, the second time at once;
// an empty reply counts as a failure (already logged by the fetch).
std::string FetchWithRetry(const std::string& url) {
  std::string reply;
  KestServer::GetSyncData(url, reply);
  if (reply.empty()) KestServer::GetSyncData(url, reply);
  return reply;
}

// Query values come from kest.xml and, for tip ids, from the server: they
// are percent-encoded so that none can add a query key or change the path.
std::string TidsUrl(const KestNet& k) {
  return k.Url() + "/" + k.PidObj() + "?" + "pid=" + EscapeQueryValue(k.PidId()) +
         "&edtion=" + EscapeQueryValue(k.Edition());
}

std::string FieldsUrl(const KestNet& k, const std::string& tid) {
  return k.Url() + "/" + k.TidObj() + "?tid=" + EscapeQueryValue(tid);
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

}  // namespace

int KestNet::SynchronizationFromServer(KestNet* kestNet) {
  const KestNet& k = *kestNet;
  if (k.Url().empty() || k.PidId().empty() || k.Keywords().empty()) {
    LogLine(kMethod, "unable sync!");
    return 0;
  }

  const std::string tidReply = FetchWithRetry(TidsUrl(k));
  if (tidReply.empty()) {
    LogLine(kMethod, "can't get tids! pid=%s, edition=%s",
            EscapeLogText(k.PidId()).c_str(),
            EscapeLogText(k.Edition()).c_str());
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
    KestConfig config(k.ConfigPath());
    for (const std::string& tid : tids) {
      const std::string reply = FetchWithRetry(FieldsUrl(k, tid));
      if (reply.empty()) {
        LogLine(kMethod, "can't get fields! pid=%s, tid=%s",
                EscapeLogText(k.PidId()).c_str(), EscapeLogText(tid).c_str());
        continue;
      }
      FieldList fields;
      ParseFieldReply(reply, fields);
      if (k.Keywords().size() > fields.size()) {
        LogLine(kMethod, "keys(size) > fields(size). tid=%s",
                EscapeLogText(tid).c_str());
      }
      config.WriteFields(tid, fields);
      (*newTips)[tid] = BuildFieldTable(fields, k.Keywords());
    }

    // A run in which no tip's fields arrived removes nothing: dropping every
    // stored tip because the server failed would lose them for good.
    if (!newTips->empty()) {
      const std::shared_ptr<const FlatTipTable> oldTips = k.ServedTips();
      for (std::size_t i = 0; i < oldTips->Size(); ++i) {
        const std::string tid(oldTips->TipId(i));
        if (newTips->find(tid) == newTips->end()) config.RemoveTid(tid);
      }
      kestNet->PublishTips(std::move(newTips));
    }
  }  // the KestConfig saves kest.xml here when it was changed
  return 1;
}

}  // namespace kestnet
