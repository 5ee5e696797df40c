// A run's requests in flight together, against a tip server on 127.0.0.1
// whose replies are delayed so that they overlap, and against nginx over
// HTTP/2: what the server sees at once, and that the records, outcomes and
// stop rules are those of a run that asks one tip after the other.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "log/logger.h"
#include "support/fetch_logged.h"
#include "support/static_site_process.h"
#include "support/sync_runs.h"
#include "support/tip_server_process.h"
#include "sync/fetch_session.h"
#include "sync/sync_seams.h"
#include "support/fetch_logged.h"
#include "sync/limits.h"
#include "sync/sync_run.h"
#include "sync/sync_seams.h"

namespace kestnet {
namespace {

using tests::kKeywords;
using tests::NumberedTips;
using tests::Outcomes;
using tests::RecordsWith;
using tests::Served;
using tests::Titles;

// Every record logged since the last clear but the run's proxy record,
// which the tests of the proxy pin.
std::vector<std::string> Records() {
  std::vector<std::string> records = tests::RecordsWith("");
  records.erase(
      std::remove_if(records.begin(), records.end(), tests::IsProxyRecord),
      records.end());
  return records;
}

std::string FailedTransfer(CURLcode code, const std::string& url) {
  return std::string("KestServer::GetSyncData: curl_easy_perform() failed: ") +
         curl_easy_strerror(code) + ". url=" + url;
}

const char kSync[] = "KestNet::SynchronizationFromServer: ";
const char kRev[] = "KestServer::GetRevData: ";

// The record of an answer that was no reply: the address and the status.
std::string Unusable(long status, const std::string& url) {
  return "KestServer::GetSyncData: no usable reply: HTTP status " +
         std::to_string(status) + ". url=" + url;
}

class RequestsInFlightTest : public tests::SyncRunFixture {
 protected:
  void SetUp() override {
    SyncRunFixture::SetUp();
    ResetTransferCountsForTests();
  }

  // What the server answers at /peak: the most requests it held at once
  // (a "peak_in_flight" rule of the script).
  int PeakInFlight() {
    const Attempt reply = FetchLogged(server.BaseUrl() + "/peak");
    return reply.text.empty() ? -1 : std::stoi(reply.text);
  }
  std::string Fields(int tid) {
    return server.BaseUrl() + "/fields?tid=" + std::to_string(tid);
  }
};

// Servers that keep their connections, close each after one reply, or speak
// only HTTP/1.0: each sees several requests at once, never more than the
// six connections a run opens, and every tip arrives.
TEST_F(RequestsInFlightTest, TheServerSeesAtMostSixRequestsAtOnce) {
  const char kReplies[] = R"([{"path": "/peak", "reply": "peak_in_flight"},
                              {"path": "/fields", "delay": 0.2}])";
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"closes every connection", kReplies},
      {"keeps connections",
       std::string(R"({"keep_alive": true, "replies": )") + kReplies + "}"},
      {"HTTP/1.0 only",
       std::string(R"({"protocol": "HTTP/1.0", "replies": )") + kReplies + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Logger::Instance()->ClearForTests();
    Start(c.script, NumberedTips(24));
    const SyncRun run = Run();
    EXPECT_EQ(run.end, SyncEnd::Completed);
    EXPECT_EQ(run.next.Size(), 24u);
    EXPECT_EQ(Titles(run.next).front(), "1:t1");
    EXPECT_EQ(Records(), std::vector<std::string>());
    EXPECT_EQ(server.RequestLog().size(), 1u + 24u);
    const int peak = PeakInFlight();
    EXPECT_GE(peak, 2);
    EXPECT_LE(peak, kMaxHostConnections);
    std::cout << c.name << ": " << peak << " requests in flight at most\n";
  }
}

// Replies that come back in the reverse of their order: the records of each
// tip come out after those of every tip before it, as asking one tip after
// the other logs them.
TEST_F(RequestsInFlightTest, RecordsComeInListOrderWhateverOrderRepliesCome) {
  Start(R"([{"path": "/peak", "reply": "peak_in_flight"},
            {"target": "/fields?tid=4", "delay": 0.6, "reply": "framed",
             "text": "title=only"},
            {"target": "/fields?tid=5", "delay": 0.4, "reply": "empty"},
            {"target": "/fields?tid=6", "delay": 0.2, "reply": "html"},
            {"target": "/fields?tid=7", "reply": "cut"},
            {"target": "/fields?tid=8", "reply": "drop"}])",
        NumberedTips(8));
  const SyncRun run = Run();
  EXPECT_EQ(run.end, SyncEnd::Completed);
  const std::string cannot =
      std::string(kSync) + "can't get fields! pid=1001, tid=";
  const std::string rev = kRev;
  EXPECT_EQ(Records(),
            (std::vector<std::string>{
                std::string(kSync) + "keys(size) > fields(size). tid=4",
                rev + "rev nmemb=0", rev + "rev nmemb=0", cannot + "5",
                Unusable(200, Fields(5)), rev + "rev h=0x3C",
                rev + "rev h=0x3C", cannot + "6", Unusable(200, Fields(6)),
                rev + "rev t=0x37", rev + "rev t=0x37", cannot + "7",
                Unusable(200, Fields(7)),
                FailedTransfer(CURLE_GOT_NOTHING, Fields(8)),
                FailedTransfer(CURLE_GOT_NOTHING, Fields(8)), cannot + "8"}));
  EXPECT_EQ(Outcomes(run),
            (std::vector<TipOutcome>{
                TipOutcome::Fetched, TipOutcome::Fetched, TipOutcome::Fetched,
                TipOutcome::Fetched, TipOutcome::NoReply, TipOutcome::NoReply,
                TipOutcome::NoReply, TipOutcome::NoReply}));
  // Each request had its two attempts: the list, eight tips, and a second
  // attempt for each of the four without a reply.
  EXPECT_EQ(server.RequestLog().size(), 1u + 8u + 4u);
  // Tips 4 to 8 were asked together, the slowest first.
  EXPECT_GE(PeakInFlight(), 3);
}

// Tips 7 to 9 get no answer while the tips after them are in flight: the
// run stops where a one-at-a-time run stops, says the same, and what came
// for the tips after the stop is never applied.
TEST_F(RequestsInFlightTest, TheStopRuleCountsTipsInListOrder) {
  Start(R"([{"target": "/fields?tid=7", "reply": "drop", "delay": 0.5},
            {"target": "/fields?tid=8", "reply": "drop", "delay": 0.5},
            {"target": "/fields?tid=9", "reply": "drop", "delay": 0.5},
            {"path": "/fields", "times": 6},
            {"path": "/fields", "delay": 1.5}])",
        NumberedTips(20));
  const SyncRun run = Run(Served({"10", "20"}));
  EXPECT_EQ(run.end, SyncEnd::NoAnswer);
  std::vector<std::string> expected;
  for (int tid : {7, 8, 9}) {
    expected.push_back(FailedTransfer(CURLE_GOT_NOTHING, Fields(tid)));
    expected.push_back(FailedTransfer(CURLE_GOT_NOTHING, Fields(tid)));
    expected.push_back(std::string(kSync) + "can't get fields! pid=1001, tid=" +
                       std::to_string(tid));
  }
  expected.push_back(std::string(kSync) +
                     "stop asking after 9 of 20 tips: 3 tips in a row got no "
                     "answer from the server");
  EXPECT_EQ(Records(), expected);
  std::vector<TipOutcome> outcomes(6, TipOutcome::Fetched);
  outcomes.resize(9, TipOutcome::NoReply);
  outcomes.resize(20, TipOutcome::NotAsked);
  EXPECT_EQ(Outcomes(run), outcomes);
  EXPECT_EQ(Titles(run.next),
            (std::vector<std::string>{"1:t1", "10:Old", "2:t2", "20:Old",
                                      "3:t3", "4:t4", "5:t5", "6:t6"}));
  // Tips after 9 were in flight when the stop came.
  EXPECT_GT(TransferCountsForTests().peakInFlight, 3);
}

// Replies of several megabytes each, six in flight: what the run holds at
// once stays within the room for replies in flight and one reply beside
// it (a request that would pass it is put off and asked again, as often as
// the replies happen to overlap), and every tip arrives with the records
// of a one-at-a-time run.
TEST_F(RequestsInFlightTest, RepliesInFlightHoldAtMostTheirRoomAndOneReply) {
  constexpr int kLarge = 6 * 1024 * 1024;
  // By tip id: requests on several connections may arrive out of order.
  std::string script = "[";
  for (int tid = 4; tid <= 9; ++tid) {
    script += std::string(tid > 4 ? "," : "") +
              R"({"target": "/fields?tid=)" + std::to_string(tid) +
              R"(", "delay": 0.2, "reply": "filler", "size": )" +
              std::to_string(kLarge) + "}";
  }
  Start(script + "]", NumberedTips(9));
  const SyncRun run = Run();
  EXPECT_EQ(run.end, SyncEnd::Completed);
  EXPECT_EQ(Outcomes(run), std::vector<TipOutcome>(9, TipOutcome::Fetched));
  std::vector<std::string> expected;
  for (int tid = 4; tid <= 9; ++tid) {
    expected.push_back(std::string(kSync) +
                       "keys(size) > fields(size). tid=" + std::to_string(tid));
  }
  EXPECT_EQ(Records(), expected);
  const TransferCounts counts = TransferCountsForTests();
  EXPECT_LE(counts.peakBytes,
            kMaxBytesInFlight + static_cast<std::size_t>(kLarge));
  std::cout << "held at most " << counts.peakBytes << " bytes, "
            << server.RequestLog().size() - 10 << " requests put off\n";
}

// Requests that were a tip's second attempt, in the server's log.
std::size_t SecondAttempts(const std::vector<std::string>& log) {
  std::set<std::string> seen;
  std::size_t again = 0;
  for (const std::string& target : log) {
    if (!seen.insert(target).second) ++again;
  }
  return again;
}

const char kNoHttp2Server[] =
    "no HTTP/2 tip server: python3-h2 on Linux, none through Wine's broker";

// Tip servers over HTTP/2 on TLS (h2_tipserver.py), whose pace, stalls
// and headers the script sets, with a run that trusts their certificate.
class PacedRunTest : public RequestsInFlightTest {
 protected:
  // False (the test skips) where there is no HTTP/2 tip server.
  bool StartHttp2(const std::string& script, const std::string& tips) {
    server.Stop();
    if (!server.StartHttp2(script, tips)) return false;
    tests::SetTestCaFileForChildren(server.CaFile());
    host = HostSettings{server.BaseUrl(), "list", "1001", "", "fields"};
    return true;
  }
  void TearDown() override {
    tests::SetTestCaFileForChildren("");
    RequestsInFlightTest::TearDown();
  }
  static void ShortenTimeOut(long ms) {
    FetchLimits limits = CurrentFetchLimits();
    limits.transferTimeoutMs = ms;
    SetFetchLimitsForTests(limits);
  }
};

// A server that answers its streams one after another: the window stays
// at a few requests, so none waits at the server past the time-out (here
// 5 s, 50 answers' time), and every tip arrives at one request each.
TEST_F(PacedRunTest, AServerThatAnswersOneStreamAtATimeGetsAFewAtOnce) {
  if (!StartHttp2(R"({"serial": true,
                      "replies": [{"path": "/fields", "delay": 0.1}]})",
                  NumberedTips(60))) {
    GTEST_SKIP() << kNoHttp2Server;
  }
  ShortenTimeOut(5000);
  const SyncRun run = Run();
  EXPECT_EQ(run.end, SyncEnd::Completed);
  EXPECT_EQ(Outcomes(run), std::vector<TipOutcome>(60, TipOutcome::Fetched));
  EXPECT_EQ(Records(), std::vector<std::string>());
  EXPECT_EQ(server.RequestLog().size(), 1u + 60u);
  const TransferCounts counts = TransferCountsForTests();
  EXPECT_EQ(counts.overHttp2, 61);
  std::cout << counts.peakInFlight << " in flight at most\n";
}

// The tip-id list came over HTTP/2: the tips' first window is
// kFirstWindowOverHttp2 wide, not one request.
TEST_F(PacedRunTest, AProvenHttp2ConnectionStartsWithAWiderWindow) {
  const int tips = static_cast<int>(kFirstWindowOverHttp2);
  if (!StartHttp2(R"([{"path": "/fields", "delay": 0.3}])",
                  NumberedTips(tips))) {
    GTEST_SKIP() << kNoHttp2Server;
  }
  const SyncRun run = Run();
  EXPECT_EQ(run.end, SyncEnd::Completed);
  EXPECT_EQ(run.next.Size(), kFirstWindowOverHttp2);
  EXPECT_EQ(TransferCountsForTests().peakInFlight, tips);
}

// Headers of 17,000 bytes and of 64 KiB over HTTP/2, several streams at
// once: every reply arrives like any other.
TEST_F(PacedRunTest, RepliesWithLargeHeadersArriveOverHttp2) {
  for (const long bytes : {17000L, kMaxHeaderBytes}) {
    SCOPED_TRACE(bytes);
    Logger::Instance()->ClearForTests();
    if (!StartHttp2(R"({"header_bytes": )" + std::to_string(bytes) +
                        R"(, "replies": []})",
                    NumberedTips(50))) {
      GTEST_SKIP() << kNoHttp2Server;
    }
    const SyncRun run = Run();
    EXPECT_EQ(run.end, SyncEnd::Completed);
    EXPECT_EQ(Outcomes(run),
              std::vector<TipOutcome>(50, TipOutcome::Fetched));
    EXPECT_EQ(Records(), std::vector<std::string>());
    EXPECT_EQ(server.RequestLog().size(), 1u + 50u);
  }
}

// A server that stops answering at its 31st tip, while many requests are
// in flight: after the first time-out the run asks one request at a time,
// so the server sees only the second attempts of the three tips the stop
// rule counts, whatever the window was, over HTTP/2 and over HTTP/1.1.
TEST_F(PacedRunTest, AfterAnUnansweredRequestTheRunAsksOneAtATime) {
  // By tip id: over HTTP/1.1 requests on several connections may arrive
  // out of list order.
  std::string script = "[";
  for (int tid = 31; tid <= 200; ++tid) {
    script += std::string(tid > 31 ? "," : "") +
               R"({"target": "/fields?tid=)" + std::to_string(tid) +
               R"(", "reply": "hang", "seconds": 20})";
  }
  script += "]";
  for (const bool http2 : {true, false}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    Logger::Instance()->ClearForTests();
    if (http2 && !StartHttp2(script, NumberedTips(200))) {
      std::cout << kNoHttp2Server << "\n";
      continue;
    }
    if (!http2) Start(script, NumberedTips(200));
    ShortenTimeOut(500);
    const SyncRun run = Run();
    EXPECT_EQ(run.end, SyncEnd::NoAnswer);
    EXPECT_EQ(RecordsWith("stop asking"),
              (std::vector<std::string>{
                  std::string(kSync) +
                  "stop asking after 33 of 200 tips: 3 tips in a row got no "
                  "answer from the server"}));
    EXPECT_EQ(RecordsWith("Timeout was reached").size(), 6u);
    const std::vector<std::string> log = server.RequestLog();
    EXPECT_EQ(SecondAttempts(log), 3u);
    std::cout << log.size() - 1 << " tip requests, "
              << SecondAttempts(log) << " after the first time-out\n";
  }
}

// nginx offering HTTP/2 over TLS: where this libcurl speaks HTTP/2, every
// request of the run goes over one connection, many at once. A libcurl
// without it (the Windows build's) speaks HTTP/1.1 on at most six.
TEST(RequestsOverHttp2Test, ARunOverHttp2UsesOneConnection) {
  InitializeTransport();
  tests::StaticSiteProcess site;
  ASSERT_TRUE(site.Start(NumberedTips(200),
                         tests::StaticSiteProcess::Transport::Https2));
  tests::SetTestCaFileForChildren(site.CaFile());
  Logger::Instance()->ClearForTests();
  ResetTransferCountsForTests();
  const SyncRun run =
      Synchronize(HostSettings{site.BaseUrl(), "list", "1001", "", "fields"},
                  kKeywords, FlatTipTable());
  tests::SetTestCaFileForChildren("");
  EXPECT_EQ(run.end, SyncEnd::Completed);
  EXPECT_EQ(run.next.Size(), 200u);
  EXPECT_EQ(Records(), std::vector<std::string>());
  const TransferCounts counts = TransferCountsForTests();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const bool http2 = (info->features & CURL_VERSION_HTTP2) != 0;
  std::cout << "libcurl " << info->version << (http2 ? " with" : " without")
            << " HTTP/2: " << counts.transfers << " transfers, "
            << counts.overHttp2 << " over HTTP/2, " << counts.connectionsMade
            << " connections made, " << counts.peakInFlight
            << " in flight at most\n";
  EXPECT_EQ(counts.transfers, 201);
  if (!http2) {
    EXPECT_EQ(counts.overHttp2, 0);
    EXPECT_LE(counts.connectionsMade, kMaxHostConnections);
    EXPECT_LE(counts.peakInFlight, kMaxHostConnections);
    return;
  }
  if (counts.overHttp2 == 0) {
    GTEST_SKIP() << "nginx did not negotiate HTTP/2 (no http2 on its listen)";
  }
  EXPECT_EQ(counts.overHttp2, counts.transfers);
  EXPECT_EQ(counts.connectionsMade, 1);
  EXPECT_GT(counts.peakInFlight, kMaxHostConnections);
}

}  // namespace
}  // namespace kestnet
