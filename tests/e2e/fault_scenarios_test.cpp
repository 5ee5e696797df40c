// End to end: kesthost synchronises with a tip server on 127.0.0.1 that
// misbehaves. For each fault the test reads what the host shows through the
// exports afterwards, kest.xml, the failure records of kestnet.log in their
// order, and that the host's KestNetCleanup returned within the bound of the
// library's time-outs (the host lists the tips after it and exits).
//
// Faults that tests/e2e/sync_e2e_test.cpp shows already (an empty reply
// tried once more, an HTML page for every tip-id request, one tip whose
// fields always fail, cut replies for every tip) are not repeated here.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/host_folder.h"
#include "e2e/saved_kest_xml.h"
#include "e2e/log_messages.h"
#include "support/tip_server_process.h"
#include "sync/fetch_session.h"
#include "sync/sync_seams.h"

namespace kestnet::tests {
namespace {

const char* const kTips = kTwoTipsJson;

const char kTidsTarget[] = "/list?pid=1001&edtion=2";

// kest.xml in the layout the library saves, so that a save compares byte
// for byte.
std::string Xml(const std::string& url, const std::string& tips) {
  return SavedKestXml(url, std::string(kTitleKeyword) + kBodyKeyword, tips);
}

std::string Tip(const std::string& id, const std::string& title,
                const std::string& body) {
  return SavedTip(id, {{"title", title}, {"body", body}});
}

// What kesthost prints for tips of two fields each, (id, title, body).
std::string Listing(const std::vector<std::vector<std::string>>& tips) {
  std::string ids;
  std::string fields;
  for (const auto& tip : tips) {
    ids += " " + tip[0];
    fields += "tip " + tip[0] + "\n  1: " + tip[1] + "\n  2: " + tip[2] + "\n";
  }
  return "tips: " + std::to_string(tips.size()) + "\ntip ids (ANSI):" + ids +
         "\ntip ids (UTF-16):" + ids + "\n" + fields;
}

std::string TransferRecord(CURLcode code, const std::string& url) {
  return std::string("KestServer::GetSyncData: curl_easy_perform() failed: ") +
         curl_easy_strerror(code) + ". url=" + url;
}

std::string SyncRecord(const std::string& message) {
  return "KestNet::SynchronizationFromServer: " + message;
}

// The records of the fetch and of the procedure, in the order logged, but
// the run's proxy record (sync_e2e_test.cpp pins it).
std::vector<std::string> FailureRecords(const std::string& log) {
  std::vector<std::string> records;
  for (const std::string& m : Messages(log)) {
    const bool proxy = m == SyncRecord("no proxy (none set)");
    if (!proxy && (m.rfind("KestServer::", 0) == 0 ||
                   m.rfind("KestNet::SynchronizationFromServer: ", 0) == 0 ||
                   m.rfind("KestConfig::", 0) == 0)) {
      records.push_back(m);
    }
  }
  return records;
}

class FaultScenarios : public ::testing::Test {
 protected:
  void Start(const std::string& script, const std::string& tips,
             const std::string& storedTips) {
    ASSERT_TRUE(host.Ready());
    ASSERT_TRUE(server.Start(script, tips));
    url = server.BaseUrl();
    host.WriteConfig(Xml(url, storedTips));
  }

  // kesthost sync, bounded by timeLimitSeconds; what it lists after the
  // synchronisation, which it does only once KestNetCleanup has returned.
  std::string Sync(int timeLimitSeconds = HostFolder::kTimeLimitSeconds) {
    const ProcessResult run = RunProcess(host.File(KESTNET_E2E_HOST_NAME),
                                         {"sync", "--keywords", "1,2"},
                                         host.Path(), timeLimitSeconds);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut) << "KestNetCleanup did not return in time";
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const std::size_t after = run.output.find("== after\n");
    EXPECT_NE(after, std::string::npos) << run.output;
    return after == std::string::npos ? "" : run.output.substr(after + 9);
  }

  HostFolder host;
  TipServerProcess server;
  std::string url;
};

TEST_F(FaultScenarios, ServerNotListening) {
  ASSERT_TRUE(host.Ready());
  // Port 1 on loopback: nothing listens there, the connection is refused.
  const std::string stored =
      Xml("http://127.0.0.1:1", Tip("57", "Old", "Kept"));
  host.WriteConfig(stored);
  EXPECT_EQ(Sync(), Listing({{"57", "Old", "Kept"}}));
  EXPECT_EQ(host.Config(), stored);
  const std::string target = "http://127.0.0.1:1" + std::string(kTidsTarget);
  EXPECT_EQ(FailureRecords(host.Log()),
            (std::vector<std::string>{
                TransferRecord(CURLE_COULDNT_CONNECT, target),
                TransferRecord(CURLE_COULDNT_CONNECT, target),
                SyncRecord("can't get tids! pid=1001, edition=2")}));
}

// Both attempts wait for the whole-transfer time-out (about a minute in
// all); the server would hold each request longer than that.
TEST_F(FaultScenarios, ServerThatAcceptsAndNeverAnswers) {
  Start(R"([{"path": "/list", "reply": "hang", "seconds": 50}])", kTips,
        Tip("57", "Old", "Kept"));
  const std::string stored = host.Config();
  const int bound = 2 * static_cast<int>(kTransferTimeoutSeconds) + 30;
  EXPECT_EQ(Sync(bound), Listing({{"57", "Old", "Kept"}}));
  EXPECT_EQ(host.Config(), stored);
  EXPECT_EQ(FailureRecords(host.Log()),
            (std::vector<std::string>{
                TransferRecord(CURLE_OPERATION_TIMEDOUT, url + kTidsTarget),
                TransferRecord(CURLE_OPERATION_TIMEDOUT, url + kTidsTarget),
                SyncRecord("can't get tids! pid=1001, edition=2")}));
  EXPECT_EQ(server.RequestLog(),
            (std::vector<std::string>{kTidsTarget, kTidsTarget}));
}

// A cut reply is never taken for a shorter one: "tids=57+5" would ask for a
// tip 5 and drop 58, "title=Update rea" would store half a title.
TEST_F(FaultScenarios, RepliesCutInTheMiddleAreTriedAgain) {
  Start(R"([
    {"path": "/list", "times": 1, "reply": "cut", "text": "tids=57+5"},
    {"target": "/fields?tid=58", "times": 1, "reply": "cut",
     "text": "title=Update rea"}])",
        kTips, Tip("57", "Old", "Old") + Tip("58", "Old", "Old"));
  EXPECT_EQ(Sync(), Listing({{"57", "Welcome", "Press F1"},
                             {"58", "Update ready", "Restart now"}}));
  EXPECT_EQ(host.Config(),
            Xml(url, Tip("57", "Welcome", "Press F1") +
                         Tip("58", "Update ready", "Restart now")));
  EXPECT_EQ(FailureRecords(host.Log()),
            (std::vector<std::string>{"KestServer::GetRevData: rev t=0x35",
                                      "KestServer::GetRevData: rev t=0x61"}));
  EXPECT_EQ(server.RequestLog(), (std::vector<std::string>{
                                     kTidsTarget, kTidsTarget, "/fields?tid=57",
                                     "/fields?tid=58", "/fields?tid=58"}));
}

// A server that answers every first attempt with an HTML error page.
TEST_F(FaultScenarios, AnHtmlErrorPageOnEveryFirstAttempt) {
  Start(R"([
    {"target": "/list?pid=1001&edtion=2", "times": 1, "reply": "html",
     "status": 503},
    {"target": "/fields?tid=57", "times": 1, "reply": "html", "status": 503},
    {"target": "/fields?tid=58", "times": 1, "reply": "html", "status": 503}])",
        kTips, Tip("57", "Old", "Old"));
  EXPECT_EQ(Sync(), Listing({{"57", "Welcome", "Press F1"},
                             {"58", "Update ready", "Restart now"}}));
  EXPECT_EQ(host.Config(),
            Xml(url, Tip("57", "Welcome", "Press F1") +
                         Tip("58", "Update ready", "Restart now")));
  EXPECT_EQ(FailureRecords(host.Log()),
            std::vector<std::string>(3, "KestServer::GetRevData: rev h=0x3C"));
  EXPECT_EQ(server.RequestLog().size(), 6u);
}

// The status plays no part: a framed body is a good reply even with 500.
TEST_F(FaultScenarios, Http500WithAFramedBodyIsAGoodReply) {
  Start(R"([{"reply": "tips", "status": 500}])", kTips,
        Tip("50", "Stale", "Gone"));
  EXPECT_EQ(Sync(), Listing({{"57", "Welcome", "Press F1"},
                             {"58", "Update ready", "Restart now"}}));
  EXPECT_EQ(host.Config(),
            Xml(url, Tip("57", "Welcome", "Press F1") +
                         Tip("58", "Update ready", "Restart now")));
  EXPECT_EQ(FailureRecords(host.Log()), std::vector<std::string>());
  EXPECT_EQ(server.RequestLog().size(), 3u);
}

// Replies of several megabytes under the 16 MiB cap are taken whole: eight
// megabytes without a pair for tip 57, half a megabyte of title for tip 58.
// One over the cap is refused at both attempts, and only that tip is
// missing. (The tips file stays under a megabyte, the most the Windows
// suite's server broker takes.)
TEST_F(FaultScenarios, BodiesOfSeveralMegabytesUnderAndOverTheCap) {
  const std::string title(512 * 1024, 'w');
  const std::string tips =
      R"({"pid_obj": "list", "tid_obj": "fields", "products": {"1001": {
      "tips": {"57": {"title": "filler"},
               "58": {"title": ")" +
      title + R"(", "body": "b"},
               "59": {"title": "never", "body": "arrives"}}}}})";
  Start(R"([{"target": "/fields?tid=57", "reply": "filler", "size": 8388608},
            {"target": "/fields?tid=59", "reply": "filler",
             "size": 16777217}])",
        tips, Tip("57", "Old", "Old"));
  EXPECT_EQ(Sync(), Listing({{"57", "", ""}, {"58", title, "b"}}));
  EXPECT_EQ(host.Config(),
            Xml(url, "\t<TID id=\"57\"/>\r\n" + Tip("58", title, "b")));
  const std::vector<std::string> records = FailureRecords(host.Log());
  ASSERT_EQ(records.size(), 4u) << host.Log();
  EXPECT_EQ(records[0], SyncRecord("keys(size) > fields(size). tid=57"));
  // libcurl refuses an announced size itself; the write callback refuses a
  // body that comes without one.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const std::string target = url + "/fields?tid=59";
    EXPECT_TRUE(records[attempt] ==
                    TransferRecord(CURLE_FILESIZE_EXCEEDED, target) ||
                records[attempt] == TransferRecord(CURLE_WRITE_ERROR, target))
        << records[attempt];
  }
  EXPECT_EQ(records[3], SyncRecord("can't get fields! pid=1001, tid=59"));
}

// Every second tip fails at both attempts: the others are stored and
// served. A stored tip whose fields fail (tip 62 here) keeps its stored
// fields, since the server still lists it; the failing tips that were not
// stored are not served. An empty reply is an answer, so the run goes on to
// the end however many tips in a row fail so.
TEST_F(FaultScenarios, EverySecondTipFailing) {
  std::string tips = R"({"pid_obj": "list", "tid_obj": "fields",
    "products": {"1001": {"tips": {)";
  std::string script = "[";
  for (int id = 61; id <= 68; ++id) {
    const std::string tid = std::to_string(id);
    tips += (id > 61 ? "," : "") + std::string("\"") + tid +
            R"(": {"title": "t)" + tid + R"(", "body": "b)" + tid + "\"}";
    if (id % 2 == 0) {
      script += std::string(script.size() > 1 ? "," : "") +
                R"({"target": "/fields?tid=)" + tid + R"(", "reply": "empty"})";
    }
  }
  tips += "}}}}";
  script += "]";
  Start(script, tips, Tip("61", "Old", "Old") + Tip("62", "Old", "Old"));
  EXPECT_EQ(Sync(), Listing({{"61", "t61", "b61"},
                             {"62", "Old", "Old"},
                             {"63", "t63", "b63"},
                             {"65", "t65", "b65"},
                             {"67", "t67", "b67"}}));
  EXPECT_EQ(host.Config(),
            Xml(url, Tip("61", "t61", "b61") + Tip("62", "Old", "Old") +
                         Tip("63", "t63", "b63") + Tip("65", "t65", "b65") +
                         Tip("67", "t67", "b67")));
  std::vector<std::string> expected;
  for (int id = 62; id <= 68; id += 2) {
    expected.push_back("KestServer::GetRevData: rev nmemb=0");
    expected.push_back("KestServer::GetRevData: rev nmemb=0");
    expected.push_back(
        SyncRecord("can't get fields! pid=1001, tid=" + std::to_string(id)));
    expected.push_back("KestServer::GetSyncData: no usable reply: HTTP "
                       "status 200. url=" + url + "/fields?tid=" +
                       std::to_string(id));
  }
  EXPECT_EQ(FailureRecords(host.Log()), expected);
  EXPECT_EQ(server.RequestLog().size(), 1u + 4u + 2u * 4u);
}

}  // namespace
}  // namespace kestnet::tests
