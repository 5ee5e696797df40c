// End to end: kesthost in a fresh folder synchronises with a tip server on
// 127.0.0.1; the test reads what the server was asked, what the host shows,
// kest.xml and kestnet.log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/host_folder.h"
#include "e2e/log_messages.h"
#include "e2e/saved_kest_xml.h"
#include "support/tip_server_process.h"

namespace kestnet::tests {
namespace {

const char* const kTips = kTwoTipsJson;

std::string Xml(const std::string& url, const std::string& tips,
                const std::string& keywords = std::string(kTitleKeyword) +
                                              kBodyKeyword) {
  return SavedKestXml(url, keywords, tips);
}

std::string Tip(const std::string& id, const std::string& title,
                const std::string& body) {
  return SavedTip(id, {{"title", title}, {"body", body}});
}

class SyncEndToEnd : public ::testing::Test {
 protected:
  // Starts the tip server with the script and tips, and writes kest.xml.
  void Start(const std::string& script, const std::string& tips,
             const std::string& storedTips) {
    ASSERT_TRUE(host.Ready());
    ASSERT_TRUE(server.Start(script, tips));
    host.WriteConfig(Xml(server.BaseUrl(), storedTips));
  }

  // kesthost sync; the output after the synchronisation.
  std::string Sync(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"sync", "--keywords", "1,2"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const ProcessResult run = host.RunHost(arguments);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const std::size_t after = run.output.find("== after\n");
    return after == std::string::npos ? run.output
                                      : run.output.substr(after + 9);
  }

  bool LoggedSync(const std::string& message) {
    return Logged(host.Log(), "KestNet::SynchronizationFromServer: " + message);
  }

  HostFolder host;
  TipServerProcess server;
};

TEST_F(SyncEndToEnd, TipsOfTheServerReplaceTheStoredOnes) {
  Start("", kTips, Tip("50", "Stale", "Gone") + Tip("57", "Old", "Old"));
  EXPECT_EQ(Sync(),
            "tips: 2\n"
            "tip ids (ANSI): 57 58\n"
            "tip ids (UTF-16): 57 58\n"
            "tip 57\n  1: Welcome\n  2: Press F1\n"
            "tip 58\n  1: Update ready\n  2: Restart now\n");
  EXPECT_EQ(server.RequestLog(),
            (std::vector<std::string>{"/list?pid=1001&edtion=2",
                                      "/fields?tid=57", "/fields?tid=58"}));
  // The stale tip is gone, 57 refilled in its place, 58 appended.
  EXPECT_EQ(host.Config(), Xml(server.BaseUrl(),
                               Tip("57", "Welcome", "Press F1") +
                                   Tip("58", "Update ready", "Restart now")));
  const std::vector<std::string> messages = Messages(host.Log());
  const std::vector<std::string> expected = {
      "KestNet::Synchronization: begin sync",
      "KestNet::Synchronization: create sync thread",
      "KestNet::ThreadProSynchronization: enter sync thread.",
      // No proxy variable is set for the test programs.
      "KestNet::SynchronizationFromServer: no proxy (none set)",
      "KestNet::ThreadProSynchronization: leave sync thread."};
  std::vector<std::string> syncRecords;
  for (const std::string& m : messages) {
    if (m.rfind("KestNet::Sync", 0) == 0 ||
        m.rfind("KestNet::Thread", 0) == 0) {
      syncRecords.push_back(m);
    }
  }
  EXPECT_EQ(syncRecords, expected) << host.Log();
}

TEST_F(SyncEndToEnd, ATipInTheFileButNotInMemoryIsLeftAlone) {
  // Tip 60 has no keyword field, so the load does not serve it.
  const std::string unserved =
      "\t<TID id=\"60\">\r\n"
      "\t\t<FIELD name=\"other\">kept</FIELD>\r\n"
      "\t</TID>\r\n";
  Start("", kTips, unserved + Tip("57", "Old", "Old"));
  Sync();
  EXPECT_NE(host.Config().find(unserved), std::string::npos) << host.Config();
}

TEST_F(SyncEndToEnd, AFailedRequestIsTriedExactlyOnceMore) {
  Start(R"([{"path": "/list", "times": 1, "reply": "empty"}])", kTips, "");
  EXPECT_NE(Sync().find("tips: 2"), std::string::npos);
  EXPECT_EQ(server.RequestLog(),
            (std::vector<std::string>{"/list?pid=1001&edtion=2",
                                      "/list?pid=1001&edtion=2",
                                      "/fields?tid=57", "/fields?tid=58"}));
  EXPECT_TRUE(Logged(host.Log(), "KestServer::GetRevData: rev nmemb=0"));
}

TEST_F(SyncEndToEnd, EarlyStopsChangeNothing) {
  const struct {
    const char* name;
    std::string script;
    std::string keywords;
    std::string message;
    std::size_t requests;
  } cases[] = {
      {"no keywords", "", "", "unable sync!", 0},
      {"tip ids fail twice", R"([{"path": "/list", "reply": "html"}])",
       "\t<KEYWORD id=\"1\" name=\"title\"/>\r\n",
       "can't get tids! pid=1001, edition=2", 2},
      {"empty tip-id list",
       R"([{"path": "/list", "reply": "framed", "text": "="}])",
       "\t<KEYWORD id=\"1\" name=\"title\"/>\r\n", "error tids!", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder folder;
    TipServerProcess tipServer;
    ASSERT_TRUE(folder.Ready());
    ASSERT_TRUE(tipServer.Start(c.script, kTips));
    const std::string xml =
        Xml(tipServer.BaseUrl(), Tip("57", "Old", "Old"), c.keywords);
    folder.WriteConfig(xml);
    const ProcessResult run = folder.RunHost({"sync", "--keywords", "1"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(tipServer.RequestLog().size(), c.requests);
    EXPECT_TRUE(Logged(folder.Log(),
                       "KestNet::SynchronizationFromServer: " + c.message))
        << folder.Log();
    EXPECT_EQ(folder.Config(), xml);
  }
}

// The server still lists tip 57, so a run in which its fields do not arrive
// keeps what it had, in memory and in the file, in its place.
TEST_F(SyncEndToEnd, ATipWhoseFieldsFailKeepsItsStoredFields) {
  Start(R"([{"target": "/fields?tid=57", "reply": "html"}])", kTips,
        Tip("57", "Old", "Old"));
  EXPECT_EQ(Sync(),
            "tips: 2\n"
            "tip ids (ANSI): 57 58\n"
            "tip ids (UTF-16): 57 58\n"
            "tip 57\n  1: Old\n  2: Old\n"
            "tip 58\n  1: Update ready\n  2: Restart now\n");
  EXPECT_TRUE(LoggedSync("can't get fields! pid=1001, tid=57"));
  EXPECT_TRUE(Logged(host.Log(), "KestServer::GetRevData: rev h=0x3C"));
  EXPECT_EQ(host.Config(), Xml(server.BaseUrl(),
                               Tip("57", "Old", "Old") +
                                   Tip("58", "Update ready", "Restart now")));
}

// No fields arrive at all: the listed tip 57 keeps its fields; 59, which the
// server no longer lists, is stale all the same.
TEST_F(SyncEndToEnd, ARunInWhichNoFieldsArriveDropsOnlyUnlistedTips) {
  Start(R"([{"path": "/fields", "reply": "cut"}])", kTips,
        Tip("57", "Old", "Old") + Tip("59", "Gone", "Gone"));
  const std::string after = Sync();
  EXPECT_NE(after.find("tip ids (ANSI): 57\n"), std::string::npos) << after;
  EXPECT_NE(after.find("tip 57\n  1: Old\n"), std::string::npos) << after;
  EXPECT_NE(host.Log().find("KestServer::GetRevData: rev t=0x"),
            std::string::npos);
  EXPECT_EQ(host.Config(), Xml(server.BaseUrl(), Tip("57", "Old", "Old")));
}

// When no listed tip is known either, the run has nothing to serve and
// changes nothing, in memory or in the file.
TEST_F(SyncEndToEnd, ARunWithNothingToServeChangesNothing) {
  Start(R"([{"path": "/fields", "reply": "cut"}])", kTips,
        Tip("59", "Kept", "Kept"));
  const std::string stored = host.Config();
  const std::string after = Sync();
  EXPECT_NE(after.find("tip ids (ANSI): 59\n"), std::string::npos) << after;
  EXPECT_EQ(host.Config(), stored);
}

TEST_F(SyncEndToEnd, DuplicateAndEmptyTipIds) {
  const char tips[] = R"({"pid_obj": "list", "tid_obj": "fields", "products": {
    "1001": {"tids": ["57", "", "57"], "tips": {
      "57": {"title": "First", "body": "b"}, "": {"title": "Nameless"}}}}})";
  // The second fetch of 57 brings other fields: memory keeps those. The
  // first tip is asked alone, the two after it together, so they may
  // arrive in either order.
  Start(R"([{"target": "/fields?tid=57", "times": 1, "reply": "tips"},
            {"target": "/fields?tid=57", "reply": "framed",
             "text": "title=Second*body=b"}])",
        tips, "");
  const std::string after = Sync();
  EXPECT_NE(after.find("tip ids (ANSI):  57\n"), std::string::npos) << after;
  EXPECT_NE(after.find("tip 57\n  1: Second\n"), std::string::npos) << after;
  std::vector<std::string> requests = server.RequestLog();
  ASSERT_EQ(requests.size(), 4u);
  std::sort(requests.begin() + 2, requests.end());
  EXPECT_EQ(requests, (std::vector<std::string>{
                          "/list?pid=1001&edtion=2", "/fields?tid=57",
                          "/fields?tid=", "/fields?tid=57"}));
  EXPECT_EQ(
      host.Config(),
      Xml(server.BaseUrl(), Tip("57", "Second", "b") +
                                "\t<TID id=\"\">\r\n"
                                "\t\t<FIELD name=\"title\">Nameless</FIELD>\r\n"
                                "\t</TID>\r\n"));
  EXPECT_TRUE(LoggedSync("keys(size) > fields(size). tid="));
  EXPECT_FALSE(LoggedSync("keys(size) > fields(size). tid=57"));
}

TEST_F(SyncEndToEnd, EveryPairIsStoredOnlyKeywordsAreServed) {
  const char tips[] = R"({"pid_obj": "list", "tid_obj": "fields", "products": {
    "1001": {"tips": {"57": [["title", "a"], ["extra", "x<y"], ["title", "b"],
                             ["", "nameless"]]}}}})";
  Start("", tips, "");
  EXPECT_NE(Sync().find("tip 57\n  1: b\n  2: \n"), std::string::npos);
  EXPECT_EQ(host.Config(), Xml(server.BaseUrl(),
                               "\t<TID id=\"57\">\r\n"
                               "\t\t<FIELD name=\"title\">a</FIELD>\r\n"
                               "\t\t<FIELD name=\"extra\">x&lt;y</FIELD>\r\n"
                               "\t\t<FIELD name=\"title\">b</FIELD>\r\n"
                               "\t\t<FIELD name=\"\">nameless</FIELD>\r\n"
                               "\t</TID>\r\n") +
                               kEscapedFieldTextsMarker);
  // Four pairs for two keywords: nothing to report.
  EXPECT_FALSE(LoggedSync("keys(size) > fields(size). tid=57"));
}

TEST_F(SyncEndToEnd, AReplyWithoutPairsEmptiesTheTip) {
  Start(R"([{"path": "/fields", "reply": "framed", "text": "no pairs"}])",
        kTips, Tip("57", "Old", "Old"));
  const std::string after = Sync();
  EXPECT_NE(after.find("tip ids (ANSI): 57 58\n"), std::string::npos) << after;
  EXPECT_NE(after.find("tip 57\n  1: \n  2: \n"), std::string::npos) << after;
  EXPECT_EQ(host.Config(), Xml(server.BaseUrl(),
                               "\t<TID id=\"57\"/>\r\n\t<TID id=\"58\"/>\r\n"));
  EXPECT_TRUE(LoggedSync("keys(size) > fields(size). tid=57"));
}

TEST_F(SyncEndToEnd, TipIdsFromTheServerCannotReshapeARequest) {
  const char tips[] = R"({"pid_obj": "list", "tid_obj": "fields", "products": {
    "1001": {"tips": {"a&b #x?y": {"title": "Odd"}, "ok-1.2_~": {"title": "Plain"}}}}})";
  Start("", tips, "");
  Sync();
  EXPECT_EQ(server.RequestLog(),
            (std::vector<std::string>{"/list?pid=1001&edtion=2",
                                      "/fields?tid=a%26b%20%23x%3Fy",
                                      "/fields?tid=ok-1.2_~"}));
  EXPECT_NE(host.Config().find("<TID id=\"a&b #x?y\">"), std::string::npos);
}

// Tip ids are the server's text: one holding a line end must not write a
// record of the server's choosing. Tip a\r\n... has fewer fields than
// keywords, tip b\r\n... has none to fetch.
TEST_F(SyncEndToEnd, TipIdsFromTheServerCannotForgeLogRecords) {
  const char tips[] = R"({"pid_obj": "list", "tid_obj": "fields", "products": {
    "1001": {"tids": ["a\r\n2026-01-01 00:00:00:000[kestnet] forged: a",
                      "b\r\n2026-01-01 00:00:00:000[kestnet] forged: b\\"],
             "tips": {"a\r\n2026-01-01 00:00:00:000[kestnet] forged: a":
                          {"title": "t"}}}}})";
  Start("", tips, "");
  Sync();
  const std::string log = host.Log();
  EXPECT_EQ(log.find("\r\n2026-01-01"), std::string::npos) << log;
  EXPECT_TRUE(
      LoggedSync("keys(size) > fields(size). "
                 "tid=a\\r\\n2026-01-01 00:00:00:000[kestnet] forged: a"))
      << log;
  EXPECT_TRUE(
      LoggedSync("can't get fields! pid=1001, "
                 "tid=b\\r\\n2026-01-01 00:00:00:000[kestnet] forged: b\\\\"))
      << log;
}

TEST_F(SyncEndToEnd, ThePasswordOfTheServerAddressIsNotLogged) {
  ASSERT_TRUE(host.Ready());
  // Port 1 on loopback: nothing listens there.
  host.WriteConfig(Xml("http://kest:s3cret@127.0.0.1:1", ""));
  Sync();
  const std::string log = host.Log();
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_NE(log.find("url=http://***@127.0.0.1:1/list?pid=1001&edtion=2"),
            std::string::npos)
      << log;
  EXPECT_TRUE(LoggedSync("can't get tids! pid=1001, edition=2"));
}

// Without reader threads nobody spends the call budget: the stress run
// must end all the same.
TEST_F(SyncEndToEnd, AStressRunWithoutReaderThreadsEnds) {
  Start("", kTips, "");
  const ProcessResult run = host.RunHost({"stress", "0", "1", "10"});
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.output.find("stress: 0 threads, 1 syncs, "), std::string::npos)
      << run.output;
}

// A host that returns from main while a synchronisation runs (the server
// holds the fields replies) and another of its threads is inside the
// exports: the exit must not use what it has already destroyed. The ASan
// suite runs the instrumented host, which fails on such a use.
TEST_F(SyncEndToEnd, AHostThatExitsMidSynchronisationEndsCleanly) {
  Start(R"([{"path": "/fields", "delay": 0.3}])", kTips,
        Tip("57", "Old", "Old"));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const ProcessResult run = host.RunHost({"exit-during-sync", "200"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "");
  }
}

// Calls made while a run goes on return at once and come to one more run,
// begun after the last of them; clean-up waits for the running run and the
// one asked for before the host lists the tips.
TEST_F(SyncEndToEnd, CallsDuringARunComeToOneMoreRunThatCleanupWaitsFor) {
  for (const int times : {2, 5}) {
    SCOPED_TRACE(std::to_string(times) + " calls");
    HostFolder folder;
    TipServerProcess tipServer;
    ASSERT_TRUE(folder.Ready());
    ASSERT_TRUE(
        tipServer.Start(R"([{"path": "/fields", "delay": 0.5}])", kTips));
    folder.WriteConfig(Xml(tipServer.BaseUrl(), ""));
    const ProcessResult run = folder.RunHost(
        {"sync", "--times", std::to_string(times), "--keywords", "1,2"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.output.find("== after\ntips: 2\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(tipServer.RequestLog().size(), 6u);
    std::vector<std::string> order;
    int coalesced = 0;
    for (const std::string& m : Messages(folder.Log())) {
      if (m.rfind("KestNet::Synchronization: create", 0) == 0)
        order.push_back("create");
      if (m.rfind("KestNet::ThreadProSynchronization: leave", 0) == 0)
        order.push_back("leave");
      if (m == "KestNet::Synchronization: sync running: one more run after it")
        ++coalesced;
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"create", "leave", "create", "leave"}));
    EXPECT_EQ(coalesced, times - 1);
  }
}

}  // namespace
}  // namespace kestnet::tests
