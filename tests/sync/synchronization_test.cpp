// One synchronisation run as a function of its inputs, against a tip server
// on 127.0.0.1: what it asks, what it found tip by tip, why it ended and the
// table it leaves. The limits are shortened through the fetch limits, so no
// case waits for the real ones.
#include "sync/sync_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "log/logger.h"
#include "support/sync_runs.h"
#include "support/tip_server_process.h"
#include "sync/fetch_session.h"
#include "sync/sync_seams.h"
#include "support/fetch_logged.h"
#include "sync/limits.h"

namespace kestnet {
namespace {

using tests::kKeywords;
using tests::NumberedTips;
using tests::Outcomes;
using tests::RecordsWith;
using tests::Served;
using tests::Titles;

class SynchronizationTest : public tests::SyncRunFixture {
 protected:
  // The number of connections the server accepted so far (the question
  // itself comes on a connection of its own and is not counted).
  int Connections() {
    const Attempt reply =
        FetchLogged(server.BaseUrl() + "/connections");
    return reply.text.empty() ? -1 : std::stoi(reply.text);
  }
};

TEST_F(SynchronizationTest, NothingIsAskedWithoutAUrlAProductOrKeywords) {
  Start("", NumberedTips(1));
  const HostSettings noUrl{"", "list", "1001", "", "fields"};
  const HostSettings noProduct{server.BaseUrl(), "list", "", "", "fields"};
  for (const SyncRun& run :
       {Synchronize(noUrl, kKeywords, FlatTipTable()),
        Synchronize(noProduct, kKeywords, FlatTipTable()),
        Synchronize(host, KeywordTable(), FlatTipTable())}) {
    EXPECT_EQ(run.end, SyncEnd::Unable);
    EXPECT_FALSE(run.HasTips());
  }
  EXPECT_EQ(RecordsWith("unable sync!").size(), 3u);
  EXPECT_EQ(RecordsWith("no url in kest.xml: nothing asked").size(), 1u);
  EXPECT_TRUE(server.RequestLog().empty());
}

// A url of another scheme is never asked (no local file read, no command
// sent to a local port), and the record says why.
TEST_F(SynchronizationTest, OnlyHttpAndHttpsUrlsAreAsked) {
  Start("", NumberedTips(1));
  const std::string port =
      server.BaseUrl().substr(server.BaseUrl().rfind(':') + 1);
  for (const std::string& url :
       {std::string("file:///etc"), "gopher://127.0.0.1:" + port,
        "dict://user:pw@127.0.0.1:" + port, "127.0.0.1:" + port}) {
    Logger::Instance()->ClearForTests();
    const HostSettings other{url, "list", "1001", "", "fields"};
    const SyncRun run = Synchronize(other, kKeywords, FlatTipTable());
    EXPECT_EQ(run.end, SyncEnd::Unable) << url;
    const std::string shown =
        url.find('@') == std::string::npos ? url : "dict://***@127.0.0.1:" + port;
    EXPECT_EQ(RecordsWith("url is not http or https"),
              std::vector<std::string>{
                  "KestNet::SynchronizationFromServer: url is not http or "
                  "https: nothing asked. url=" + shown})
        << url;
    EXPECT_EQ(RecordsWith("unable sync!").size(), 1u) << url;
  }
  EXPECT_TRUE(server.RequestLog().empty());
}

// As people type addresses: a url ending in '/' asks "/list", not "//list".
TEST_F(SynchronizationTest, AUrlWithATrailingSlashAsksTheSamePaths) {
  Start("", NumberedTips(1));
  host.url += "/";
  const SyncRun run = Run();
  EXPECT_EQ(run.end, SyncEnd::Completed);
  EXPECT_EQ(server.RequestLog(),
            (std::vector<std::string>{"/list?pid=1001&edtion=",
                                      "/fields?tid=1"}));
}

// The run's result, tip by tip, and the table it leaves: a fetched tip
// replaces the served one, a listed tip that did not arrive keeps the
// served one, a served tip the list lacks is stale, and a repeated id is
// fetched each time with the last fetch kept.
TEST_F(SynchronizationTest, TheNextTableKeepsListedTipsThatDidNotArrive) {
  Start(R"([{"target": "/fields?tid=2", "reply": "empty"},
            {"target": "/list?pid=1001&edtion=", "reply": "framed",
             "text": "tids=1+2+3+1"}])",
        NumberedTips(3));
  const SyncRun run = Run(Served({"2", "3", "9"}));
  EXPECT_EQ(run.end, SyncEnd::Completed);
  EXPECT_EQ(run.tids, (std::vector<std::string>{"1", "2", "3", "1"}));
  EXPECT_EQ(Outcomes(run), (std::vector<TipOutcome>{
                               TipOutcome::Fetched, TipOutcome::NoReply,
                               TipOutcome::Fetched, TipOutcome::Fetched}));
  // Every pair the server sent is in the result, keyword or not.
  EXPECT_EQ(run.tips[0].fields, (FieldList{{"title", "t1"}, {"body", "b1"}}));
  EXPECT_EQ(Titles(run.next),
            (std::vector<std::string>{"1:t1", "2:Old", "3:t3"}));
  EXPECT_EQ(run.stale, (std::vector<std::string>{"9"}));
  EXPECT_EQ(RecordsWith("can't get fields!"),
            (std::vector<std::string>{"KestNet::SynchronizationFromServer: "
                                      "can't get fields! pid=1001, tid=2"}));
}

// A list that does not arrive, or arrives without ids, leaves everything as
// it was: no table, nothing stale.
TEST_F(SynchronizationTest, AFailedListChangesNothing) {
  const struct {
    const char* script;
    SyncEnd end;
    const char* record;
  } cases[] = {
      {R"([{"path": "/list", "reply": "empty"}])", SyncEnd::NoTipIds,
       "can't get tids! pid=1001, edition="},
      {R"([{"path": "/list", "reply": "framed", "text": "="}])",
       SyncEnd::EmptyTipIds, "error tids!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Logger::Instance()->ClearForTests();
    Start(c.script, NumberedTips(2));
    const SyncRun run = Run(Served({"1"}));
    EXPECT_EQ(run.end, c.end);
    EXPECT_FALSE(run.HasTips());
    EXPECT_TRUE(run.stale.empty());
    EXPECT_EQ(RecordsWith(c.record).size(), 1u);
  }
}

// Over HTTP/1.1 a run opens at most kMaxHostConnections connections and
// keeps them when the server does; a server that closes every connection
// (the other tests) is asked the same way.
TEST_F(SynchronizationTest, ARunOfFortyTipsUsesAtMostSixConnections) {
  Start(R"({"keep_alive": true,
            "replies": [{"path": "/connections", "reply": "connections"}]})",
        NumberedTips(40));
  const SyncRun run = Run();
  ASSERT_EQ(run.next.Size(), 40u);
  EXPECT_EQ(Titles(run.next).front(), "1:t1");
  EXPECT_EQ(server.RequestLog().size(), 41u);
  const int connections = Connections();
  EXPECT_GE(connections, 1);
  EXPECT_LE(connections, kMaxHostConnections);
}

// Tips whose attempts both got no answer, several in a row: the run stops
// asking, says why, and every tip it did not get keeps what it had.
TEST_F(SynchronizationTest, ARunStopsAskingAfterTipsInARowGetNoAnswer) {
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
    FetchLimits limits = CurrentFetchLimits();
    limits.transferTimeoutMs = 200;
    SetFetchLimitsForTests(limits);
    Logger::Instance()->ClearForTests();
    Start(c.script, NumberedTips(10));
    const SyncRun run = Run(Served({"2", "7"}));
    EXPECT_EQ(run.end, SyncEnd::NoAnswer);
    EXPECT_EQ(Titles(run.next), (std::vector<std::string>{"2:Old", "7:Old"}));
    EXPECT_EQ(RecordsWith("stop asking"),
              (std::vector<std::string>{
                  "KestNet::SynchronizationFromServer: stop asking after 3 of "
                  "10 tips: 3 tips in a row got no answer from the server"}));
    // The list, then two attempts for each of tips 1 to 3.
    EXPECT_EQ(server.RequestLog().size(), 1u + 2u * 3u);
    EXPECT_EQ(run.tips[3].outcome, TipOutcome::NotAsked);
  }
}

// An answer of any kind between tips without one starts the count again.
TEST_F(SynchronizationTest, AnAnswerBetweenFailuresStartsTheCountAgain) {
  // Tips 1, 2, 4, 5, 7, 8 get no answer; 3 and 6 an empty body; 9 its fields.
  std::string script = "[";
  for (int id : {1, 2, 4, 5, 7, 8}) {
    script += std::string(script.size() > 1 ? "," : "") +
              R"({"target": "/fields?tid=)" + std::to_string(id) +
              R"(", "reply": "drop"})";
  }
  script += R"(,{"target": "/fields?tid=3", "reply": "empty"})";
  script += R"(,{"target": "/fields?tid=6", "reply": "empty"}])";
  Start(script, NumberedTips(9));
  const SyncRun run = Run();
  EXPECT_EQ(run.end, SyncEnd::Completed);
  EXPECT_EQ(Titles(run.next), (std::vector<std::string>{"9:t9"}));
  EXPECT_TRUE(RecordsWith("stop asking").empty());
  EXPECT_EQ(server.RequestLog().size(), 1u + 2u * 8u + 1u);
}

// A server that answers, only slowly: the run stops at its whole-run limit,
// and the tips not asked keep what they had.
TEST_F(SynchronizationTest, ARunStopsAskingAtItsTimeLimit) {
  FetchLimits limits = CurrentFetchLimits();
  limits.runLimitMs = 600;
  SetFetchLimitsForTests(limits);
  Start(R"([{"path": "/fields", "delay": 0.25}])", NumberedTips(20));
  const SyncRun run = Run(Served({"19", "20"}));
  EXPECT_EQ(run.end, SyncEnd::OutOfTime);
  const std::vector<std::string> stops = RecordsWith("stop asking");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_NE(stops[0].find(" of 20 tips: the run took longer than 600 ms"),
            std::string::npos)
      << stops[0];
  // A few tips arrived before the limit; 19 and 20 were never asked.
  const std::vector<std::string> served = Titles(run.next);
  auto has = [&served](const char* tip) {
    return std::find(served.begin(), served.end(), tip) != served.end();
  };
  EXPECT_TRUE(has("1:t1"));
  EXPECT_TRUE(has("19:Old"));
  EXPECT_TRUE(has("20:Old"));
  EXPECT_LT(served.size(), 20u);
  EXPECT_LT(server.RequestLog().size(), 19u);
}

// Replies large enough that some are put off while the run passes its time
// limit: a tip put off and never asked again is not a failed tip, and the
// run ends for its time limit at the first such tip.
TEST_F(SynchronizationTest, TipsPutOffAtTheTimeLimitEndTheRunAsOutOfTime) {
  FetchLimits limits = CurrentFetchLimits();
  limits.runLimitMs = 1500;
  SetFetchLimitsForTests(limits);
  // Small replies first, so that the window is wide when the large ones
  // come.
  Start(R"([{"path": "/fields", "times": 10},
            {"path": "/fields", "delay": 0.2, "reply": "filler",
             "size": 6291456}])",
        NumberedTips(200));
  const SyncRun run = Run();
  EXPECT_EQ(run.end, SyncEnd::OutOfTime);
  EXPECT_EQ(RecordsWith("can't get fields!"), std::vector<std::string>());
  EXPECT_EQ(RecordsWith("stop asking").size(), 1u);
  EXPECT_NE(RecordsWith("stop asking").at(0).find("took longer than 1500 ms"),
            std::string::npos);
  const std::vector<TipOutcome> outcomes = Outcomes(run);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), TipOutcome::NoReply),
            0);
  std::cout << server.RequestLog().size() - 1 << " requests for "
            << std::count(outcomes.begin(), outcomes.end(),
                          TipOutcome::OverLimit)
            << " tips over the limit\n";
}

// A server that answers every tip with an error page stops the run after
// kUnusableRepliesToStop tips, and a record that repeats tip after tip is
// written kRecordsOfAKind times, then counted in one record at the run's
// end.
TEST_F(SynchronizationTest, RepeatedRecordsAndUnusableRepliesAreBounded) {
  Start(R"([{"path": "/fields", "reply": "html", "status": 500}])",
        NumberedTips(300));
  SyncRun run = Run();
  EXPECT_EQ(run.end, SyncEnd::NoAnswer);
  // Beside the list and the two attempts of each of those tips, at most the
  // attempts of the tips after them in the window at the stop.
  EXPECT_GE(server.RequestLog().size(), 1u + 2u * kUnusableRepliesToStop);
  EXPECT_LE(server.RequestLog().size(),
            1u + 2u * kUnusableRepliesToStop + 2u * kMaxHostConnections);
  EXPECT_EQ(RecordsWith("rev h=0x3C").size(), kRecordsOfAKind);
  EXPECT_EQ(RecordsWith("can't get fields!").size(),
            std::min<std::size_t>(kRecordsOfAKind, kUnusableRepliesToStop));
  const std::string sync = "KestNet::SynchronizationFromServer: ";
  std::vector<std::string> last = RecordsWith("stop asking");
  const std::vector<std::string> leftOut = RecordsWith("records left out");
  last.insert(last.end(), leftOut.begin(), leftOut.end());
  EXPECT_EQ(last, (std::vector<std::string>{
                      sync + "stop asking after 100 of 300 tips: 100 tips in "
                             "a row got no usable reply from the server",
                      sync + "records left out: 100 more like: "
                             "KestServer::GetRevData: rev"}));
  // The count of those left out comes last.
  const std::vector<std::string> all = RecordsWith("");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), sync + "records left out: 100 more like: "
                               "KestServer::GetRevData: rev");

  // Tips with fewer fields than keywords: all of them stored, the record
  // of each bounded.
  Logger::Instance()->ClearForTests();
  std::string tips = R"({"pid_obj": "list", "tid_obj": "fields",
    "products": {"1001": {"tips": {)";
  for (int id = 1; id <= 150; ++id) {
    tips += (id > 1 ? "," : "") + std::string("\"") + std::to_string(id) +
            R"(": {"title": "t"})";
  }
  Start("", tips + "}}}}");
  run = Run();
  EXPECT_EQ(run.end, SyncEnd::Completed);
  EXPECT_EQ(run.next.Size(), 150u);
  EXPECT_EQ(RecordsWith("keys(size) > fields(size). tid=").size(),
            kRecordsOfAKind);
  EXPECT_EQ(RecordsWith("records left out"),
            (std::vector<std::string>{
                sync + "records left out: 50 more like: "
                       "KestNet::SynchronizationFromServer: keys(size) > "
                       "fields(size)"}));
}

// A reply within the 16 MiB cap that would stand for too much is a failed
// reply: a list past the limit changes nothing; a tip past a limit keeps
// what it had; either way a record says so.
TEST_F(SynchronizationTest, RepliesPastTheLimitsAreFailedReplies) {
  std::string longList = "tids=";
  for (std::size_t i = 0; i <= kMaxTipsInList; ++i) longList += "1+";
  std::string manyPairs;
  for (std::size_t i = 0; i <= kMaxFieldsInTip; ++i) manyPairs += "x=*";
  Start(R"([{"path": "/list", "times": 1, "reply": "framed", "text": ")" +
            longList + R"("},
            {"target": "/fields?tid=2", "reply": "framed", "text": ")" +
            manyPairs + R"("},
            {"target": "/fields?tid=3", "reply": "framed", "text": "title=)" +
            std::string(kMaxTipBytes / 2, 'a') +
            "*body=" + std::string(kMaxTipBytes / 2, 'b') + R"("}])",
        NumberedTips(3));
  SyncRun run = Run(Served({"2", "3"}));
  EXPECT_EQ(run.end, SyncEnd::TipIdsOverLimit);
  EXPECT_FALSE(run.HasTips());
  EXPECT_EQ(RecordsWith("too many tids!"),
            (std::vector<std::string>{
                "KestNet::SynchronizationFromServer: too many tids! "
                "pid=1001, edition=, limit=100000"}));

  run = Run(Served({"2", "3"}));
  EXPECT_EQ(Outcomes(run),
            (std::vector<TipOutcome>{TipOutcome::Fetched, TipOutcome::OverLimit,
                                     TipOutcome::OverLimit}));
  EXPECT_EQ(Titles(run.next),
            (std::vector<std::string>{"1:t1", "2:Old", "3:Old"}));
  EXPECT_EQ(RecordsWith("too many fields!").size(), 2u);
}

}  // namespace
}  // namespace kestnet
