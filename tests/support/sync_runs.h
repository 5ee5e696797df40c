// What the synchronisation tests share: the tips they serve, a fixture with
// a tip server to run against, the tables and outcomes they read back, and
// the records of the log buffer.
#ifndef KESTNET_TESTS_SUPPORT_SYNC_RUNS_H
#define KESTNET_TESTS_SUPPORT_SYNC_RUNS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/logger.h"
#include "support/tip_server_process.h"
#include "sync/fetch_session.h"
#include "sync/sync_seams.h"
#include "sync/sync_run.h"
#include "model/flat_tip_table.h"
#include "model/keyword_table.h"
#include "support/tip_tables.h"

namespace kestnet::tests {

inline const KeywordTable kKeywords = {{"title", 1}, {"body", 2}};

// Tips 1 to count of product 1001, each with a title and a body.
inline std::string NumberedTips(int count) {
  std::string tips = R"({"pid_obj": "list", "tid_obj": "fields",
    "products": {"1001": {"tips": {)";
  for (int id = 1; id <= count; ++id) {
    const std::string tid = std::to_string(id);
    tips += (id > 1 ? "," : "") + std::string("\"") + tid +
            R"(": {"title": "t)" + tid + R"(", "body": "b)" + tid + "\"}";
  }
  return tips + "}}}}";
}

// A synchronisation against a tip server of the test's own (Start), with
// the log buffer cleared before and after and the fetch limits reset.
class SyncRunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeTransport();
    Logger::Instance()->ClearForTests();
  }
  void TearDown() override {
    ResetFetchLimitsForTests();
    Logger::Instance()->ClearForTests();
  }

  void Start(const std::string& script, const std::string& tips) {
    server.Stop();
    ASSERT_TRUE(server.Start(script, tips));
    host = HostSettings{server.BaseUrl(), "list", "1001", "", "fields"};
  }
  SyncRun Run(const FlatTipTable& served = FlatTipTable()) {
    return Synchronize(host, kKeywords, served);
  }

  TipServerProcess server;
  HostSettings host;
};

// A served table of the given tips, each with the title "Old".
inline FlatTipTable Served(const std::vector<std::string>& tids) {
  TipTable tips;
  for (const std::string& tid : tids) tips[tid][1] = Field{"title", "Old"};
  return MakeFlat(tips);
}

// A table as "id:title" texts, in its order.
inline std::vector<std::string> Titles(const FlatTipTable& table) {
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < table.Size(); ++i) {
    titles.push_back(std::string(table.TipId(i)) + ":" +
                     std::string(table.Value(i, 1)));
  }
  return titles;
}

inline std::vector<TipOutcome> Outcomes(const SyncRun& run) {
  std::vector<TipOutcome> outcomes;
  for (const FetchedTip& tip : run.tips) outcomes.push_back(tip.outcome);
  return outcomes;
}

// True for the record that names a run's proxy (once per run).
inline bool IsProxyRecord(const std::string& record) {
  const std::string run = "KestNet::SynchronizationFromServer: ";
  return record.rfind(run + "proxy=", 0) == 0 ||
         record.rfind(run + "no proxy (", 0) == 0;
}

// The records of the log buffer whose text holds part (every record for
// ""), each from its method name on.
inline std::vector<std::string> RecordsWith(const std::string& part) {
  std::vector<std::string> found;
  const std::string text = Logger::Instance()->BufferedTextForTests();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t at = line.find("[kestnet] ");
    if (line.find(part) != std::string::npos && at != std::string::npos) {
      std::string record = line.substr(at + 10);
      if (!record.empty() && record.back() == '\r') record.pop_back();
      found.push_back(record);
    }
    start = end + 1;
  }
  return found;
}

}  // namespace kestnet::tests

#endif  // KESTNET_TESTS_SUPPORT_SYNC_RUNS_H
