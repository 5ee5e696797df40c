// One synchronisation run in this process, over a core object of the
// test's own and a tip server on 127.0.0.1: how many connections a run
// opens, and when a run that cannot finish stops asking. The limits are
// shortened through the fetch limits, so no case waits for the real ones.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/kest_net.h"
#include "e2e/saved_kest_xml.h"
#include "log/logger.h"
#include "support/temp_folder.h"
#include "support/tip_server_process.h"
#include "sync/kest_server.h"

namespace kestnet {
namespace {

using tests::SavedKestXml;
using tests::SavedTip;

// Tips 1 to count of product 1001, each with a title and a body.
std::string NumberedTips(int count) {
  std::string tips = R"({"pid_obj": "list", "tid_obj": "fields",
    "products": {"1001": {"tips": {)";
  for (int id = 1; id <= count; ++id) {
    const std::string tid = std::to_string(id);
    tips += (id > 1 ? "," : "") + std::string("\"") + tid +
            R"(": {"title": "t)" + tid + R"(", "body": "b)" + tid + "\"}";
  }
  return tips + "}}}}";
}

std::string StoredTip(int id) {
  return SavedTip(std::to_string(id), {{"title", "Old"}, {"body", "Old"}});
}

std::string Keywords() {
  return std::string(tests::kTitleKeyword) + tests::kBodyKeyword;
}

// The records of the run whose text holds part.
std::vector<std::string> RecordsWith(const std::string& part) {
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

class SyncProcedureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KestServer::InitializeTransport();
    Logger::Instance()->ClearForTests();
  }
  void TearDown() override {
    detail::ResetFetchLimitsForTests();
    Logger::Instance()->ClearForTests();
  }

  // Starts the server and writes kest.xml with the stored tips.
  void Start(const std::string& script, const std::string& tips,
             const std::string& storedTips) {
    ASSERT_TRUE(server.Start(script, tips));
    testing::WriteFileBytes(folder.File("kest.xml"),
                            SavedKestXml(server.BaseUrl(), Keywords(),
                                         storedTips));
  }

  // One run over a core object loaded from kest.xml; the tips it serves
  // afterwards as "id:title" texts.
  std::vector<std::string> Run() {
    std::unique_ptr<KestNet> kestNet =
        KestNet::CreateForTests(folder.File("kest.xml"));
    KestNet::SynchronizationFromServer(kestNet.get());
    std::vector<std::string> served;
    const PublishedTips::Hold tips = kestNet->ServedTips();
    for (std::size_t i = 0; i < tips->Size(); ++i) {
      served.push_back(std::string(tips->TipId(i)) + ":" +
                       std::string(tips->Value(i, 1)));
    }
    return served;
  }

  // The number of connections the server accepted so far (the question
  // itself comes on a connection of its own and is not counted).
  int Connections() {
    std::string reply;
    KestServer::GetSyncData(server.BaseUrl() + "/connections", reply);
    return reply.empty() ? -1 : std::stoi(reply);
  }

  testing::TempFolder folder;
  tests::TipServerProcess server;
};

// All the requests of a run go over one connection when the server keeps
// it open; a server that closes every connection (the other tests) is
// asked the same way.
TEST_F(SyncProcedureTest, ARunOfFortyTipsUsesOneConnection) {
  Start(R"({"keep_alive": true,
            "replies": [{"path": "/connections", "reply": "connections"}]})",
        NumberedTips(40), "");
  const std::vector<std::string> served = Run();
  ASSERT_EQ(served.size(), 40u);
  EXPECT_EQ(served.front(), "1:t1");
  EXPECT_EQ(server.RequestLog().size(), 41u);
  const int connections = Connections();
  EXPECT_GE(connections, 1);
  EXPECT_LE(connections, 2);
}

// Tips whose attempts both got no answer, several in a row: the run stops
// asking, says why, and every tip it did not get keeps what it had.
TEST_F(SyncProcedureTest, ARunStopsAskingAfterTipsInARowGetNoAnswer) {
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"closed", R"([{"path": "/fields", "reply": "drop"}])"},
      {"timed out", R"([{"path": "/fields", "reply": "hang", "seconds": 5}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::FetchLimits limits = detail::CurrentFetchLimits();
    limits.transferTimeoutMs = 200;
    detail::SetFetchLimitsForTests(limits);
    Logger::Instance()->ClearForTests();
    Start(c.script, NumberedTips(10), StoredTip(2) + StoredTip(7));
    const std::string stored =
        testing::ReadFileBytes(folder.File("kest.xml"));

    EXPECT_EQ(Run(), (std::vector<std::string>{"2:Old", "7:Old"}));
    EXPECT_EQ(RecordsWith("stop asking"),
              (std::vector<std::string>{
                  "KestNet::SynchronizationFromServer: stop asking after 3 of "
                  "10 tips: 3 tips in a row got no answer from the server"}));
    // The list, then two attempts for each of tips 1 to 3.
    EXPECT_EQ(server.RequestLog().size(), 1u + 2u * 3u);
    EXPECT_EQ(testing::ReadFileBytes(folder.File("kest.xml")), stored);
    server.Stop();
  }
}

// An answer of any kind between tips without one starts the count again.
TEST_F(SyncProcedureTest, AnAnswerBetweenFailuresStartsTheCountAgain) {
  // Tips 1, 2, 4, 5, 7, 8 get no answer; 3 and 6 an empty body; 9 its fields.
  std::string script = "[";
  for (int id : {1, 2, 4, 5, 7, 8}) {
    script += std::string(script.size() > 1 ? "," : "") +
              R"({"target": "/fields?tid=)" + std::to_string(id) +
              R"(", "reply": "drop"})";
  }
  script += R"(,{"target": "/fields?tid=3", "reply": "empty"})";
  script += R"(,{"target": "/fields?tid=6", "reply": "empty"}])";
  Start(script, NumberedTips(9), "");
  EXPECT_EQ(Run(), (std::vector<std::string>{"9:t9"}));
  EXPECT_TRUE(RecordsWith("stop asking").empty());
  EXPECT_EQ(server.RequestLog().size(), 1u + 2u * 8u + 1u);
}

// A server that answers, only slowly: the run stops at its whole-run limit,
// and the tips not asked keep what they had.
TEST_F(SyncProcedureTest, ARunStopsAskingAtItsTimeLimit) {
  detail::FetchLimits limits = detail::CurrentFetchLimits();
  limits.runLimitMs = 600;
  detail::SetFetchLimitsForTests(limits);
  Start(R"([{"path": "/fields", "delay": 0.25}])", NumberedTips(20),
        StoredTip(19) + StoredTip(20));
  const std::vector<std::string> served = Run();
  const std::vector<std::string> stops = RecordsWith("stop asking");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_NE(stops[0].find(" of 20 tips: the run took longer than 600 ms"),
            std::string::npos)
      << stops[0];
  // A few tips arrived before the limit; 19 and 20 were never asked.
  auto has = [&served](const char* tip) {
    return std::find(served.begin(), served.end(), tip) != served.end();
  };
  EXPECT_TRUE(has("1:t1"));
  EXPECT_TRUE(has("19:Old"));
  EXPECT_TRUE(has("20:Old"));
  EXPECT_LT(served.size(), 20u);
  EXPECT_LT(server.RequestLog().size(), 19u);
}

}  // namespace
}  // namespace kestnet
