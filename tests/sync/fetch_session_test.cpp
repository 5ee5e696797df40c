// One request of a run against a tip server on 127.0.0.1: framing,
// transfer errors, time-out, reply cap, and the receive block between
// requests.
#include "sync/fetch_session.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "log/logger.h"
#include "platform/compiler.h"
#include "support/fetch_logged.h"
#include "support/tip_server_process.h"
#include "sync/receive_block.h"
#include "sync/reply_frame.h"
#include "sync/sync_seams.h"

namespace kestnet {
namespace {

using Records = std::vector<std::string>;

// One rule per path: each test asks for the replies it needs by path.
const char kScript[] = R"([
  {"path": "/good", "reply": "framed", "text": "ab"},
  {"path": "/empty", "reply": "empty"},
  {"path": "/one", "reply": "raw", "hex": "ea"},
  {"path": "/two", "reply": "raw", "hex": "eaea"},
  {"path": "/html", "reply": "html", "status": 404},
  {"path": "/head9c", "reply": "raw", "hex": "9c6162ea"},
  {"path": "/linefeed", "reply": "raw", "hex": "ea61620a"},
  {"path": "/cut", "reply": "cut", "text": "tids=1+2"},
  {"path": "/zero", "reply": "raw", "hex": "ea610062ea"},
  {"path": "/zerofirst", "reply": "raw", "hex": "ea0061ea"},
  {"path": "/status500", "reply": "framed", "status": 500, "text": "tids=7"},
  {"path": "/cafe", "reply": "framed", "text": "title=Caf\u00e9*body=<b>"},
  {"path": "/chunks", "reply": "framed", "text": "title=Caf\u00e9*body=<b>",
   "chunks": 5},
  {"path": "/drop", "reply": "drop"},
  {"path": "/hang", "reply": "hang", "seconds": 20},
  {"path": "/size10", "reply": "filler", "size": 10},
  {"path": "/size11", "reply": "filler", "size": 11},
  {"path": "/size10chunks", "reply": "filler", "size": 10, "chunks": 3},
  {"path": "/size11chunks", "reply": "filler", "size": 11, "chunks": 3},
  {"path": "/overcap", "reply": "filler", "size": 16777217},
  {"path": "/overcapchunks", "reply": "filler", "size": 16777217, "chunks": 4},
  {"path": "/agent", "reply": "user_agent"}
])";

// The records logged since the last ClearForTests, without their
// timestamps: each from "[kestnet] " to its line end.
Records LoggedRecords() {
  Records records;
  const std::string text = Logger::Instance()->BufferedTextForTests();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::size_t prefix = line.find("[kestnet] ");
    records.push_back(prefix == std::string::npos ? line : line.substr(prefix));
    start = end + 1;
  }
  return records;
}

std::string TransferRecord(CURLcode code, const std::string& url) {
  return std::string(
             "[kestnet] KestServer::GetSyncData: "
             "curl_easy_perform() failed: ") +
         curl_easy_strerror(code) + ". url=" + url;
}

class FetchSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_ALL);
    server = new tests::TipServerProcess();
    started = server->Start(kScript);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(started) << "the tip server did not start";
    ASSERT_NE(Logger::Instance(), nullptr);
    Logger::Instance()->ClearForTests();
  }
  void TearDown() override { ResetFetchLimitsForTests(); }

  // Fetches a path of the server; the reply's text.
  std::string Fetch(const std::string& path) {
    return FetchLogged(server->BaseUrl() + path).text;
  }

  static tests::TipServerProcess* server;
  static bool started;
};

tests::TipServerProcess* FetchSessionTest::server = nullptr;
bool FetchSessionTest::started = false;

TEST_F(FetchSessionTest, JudgesTheBodyByItsFrameAlone) {
  struct Case {
    std::string path;
    std::string reply;
    Records records;
  };
  const std::string revData = "[kestnet] KestServer::GetRevData: ";
  const Case cases[] = {
      {"/good", "ab", {}},
      {"/empty", "", {revData + "rev nmemb=0"}},
      {"/one", "", {revData + "rev nmemb=1"}},
      {"/two", "", {revData + "rev nmemb=2"}},
      {"/html", "", {revData + "rev h=0x3C"}},
      {"/head9c", "", {revData + "rev h=0x9C"}},
      {"/linefeed", "", {revData + "rev t=0x0A"}},
      {"/cut", "", {revData + "rev t=0x32"}},
      // The payload ends at its first zero byte.
      {"/zero", "a", {}},
      {"/zerofirst", "", {}},
      {"/status500", "tids=7", {}},
      // UTF-8 comes back in the ANSI code page (Windows-1252 here).
      {"/cafe", "title=Caf\xE9*body=<b>", {}},
      {"/chunks", "title=Caf\xE9*body=<b>", {}},
  };
  for (const Case& c : cases) {
    Logger::Instance()->ClearForTests();
    EXPECT_EQ(Fetch(c.path), c.reply) << c.path;
    EXPECT_EQ(LoggedRecords(), c.records) << c.path;
  }
}

// Operators count installations by version from their access logs.
TEST_F(FetchSessionTest, EveryRequestNamesTheLibraryAndItsVersion) {
  EXPECT_EQ(Fetch("/agent"), "kestnet/" KESTNET_VERSION " (" KESTNET_BUILT_FOR ")");
}

// Only http and https are asked, whatever the address says: no local file
// becomes a reply, no other protocol reaches a local port.
TEST_F(FetchSessionTest, OnlyHttpAndHttpsAreFetched) {
  const std::string base = server->BaseUrl();
  const std::string host = base.substr(std::string("http://").size());
  const std::string file = "file://" KESTNET_SOURCE_DIR "/LICENSE";
  for (const std::string& url :
       {file, "gopher://" + host + "/_SET%20key%20value",
        "dict://" + host + "/info", "ftp://" + host + "/"}) {
    Logger::Instance()->ClearForTests();
    const std::size_t before = server->RequestLog().size();
    const Attempt attempt = FetchLogged(url);
    EXPECT_EQ(attempt.result, FetchResult::BadReply) << url;
    EXPECT_EQ(attempt.text, "") << url;
    EXPECT_EQ(server->RequestLog().size(), before) << url;
    EXPECT_EQ(LoggedRecords(),
              Records({TransferRecord(CURLE_UNSUPPORTED_PROTOCOL, url)}));
  }
}

TEST_F(FetchSessionTest, AsksForTheUrlAsGiven) {
  Fetch("/good?tid=57");
  ASSERT_FALSE(server->RequestLog().empty());
  EXPECT_EQ(server->RequestLog().back(), "/good?tid=57");
}

TEST_F(FetchSessionTest, TransferErrorIsLoggedWithoutCredentials) {
  const std::string base = server->BaseUrl();  // http://127.0.0.1:PORT
  const std::string host = base.substr(std::string("http://").size());
  const Attempt reply =
      FetchLogged("http://user:secret@" + host + "/drop");
  EXPECT_EQ(reply.result, FetchResult::NoAnswer);
  EXPECT_EQ(reply.text, "");
  EXPECT_EQ(LoggedRecords(),
            Records({TransferRecord(CURLE_GOT_NOTHING,
                                    "http://***@" + host + "/drop")}));
}

// The address is built from kest.xml: a line end in it must not end the
// record and start one of the file's choosing.
TEST_F(FetchSessionTest, ControlBytesOfTheUrlAreEscapedInItsRecord) {
  FetchLogged("http://127.0.0.1:1/x\r\n[kestnet] forged\\");
  const Records records = LoggedRecords();
  ASSERT_EQ(records.size(), 1u);
  const std::string& record = records[0];
  const std::string head =
      "[kestnet] KestServer::GetSyncData: curl_easy_perform() failed: ";
  const std::string tail =
      ". url=http://127.0.0.1:1/x\\r\\n[kestnet] forged\\\\";
  EXPECT_TRUE(record.size() > head.size() + tail.size() &&
              record.compare(0, head.size(), head) == 0 &&
              record.compare(record.size() - tail.size(), tail.size(), tail) ==
                  0)
      << record;
}

// The server holds the request for 20 s at most, so a missing time-out shows
// as a different record instead of a stalled test.
TEST_F(FetchSessionTest, ServerThatNeverAnswersEndsAtTheTimeOut) {
  FetchLimits limits = CurrentFetchLimits();
  limits.transferTimeoutMs = 300;
  SetFetchLimitsForTests(limits);
  EXPECT_EQ(Fetch("/hang"), "");
  EXPECT_EQ(LoggedRecords(),
            Records({TransferRecord(CURLE_OPERATION_TIMEDOUT,
                                    server->BaseUrl() + "/hang")}));
}

TEST_F(FetchSessionTest, DefaultLimitsAreTheConstants) {
  const FetchLimits limits = CurrentFetchLimits();
  EXPECT_EQ(limits.connectTimeoutMs, 10000);
  EXPECT_EQ(limits.transferTimeoutMs, 30000);
  EXPECT_EQ(limits.maxReplyBytes, 16 * 1024 * 1024);
}

// Where libcurl speaks TLS through Schannel (the Windows build), requests
// ask for a best-effort revocation check, and this libcurl takes the
// option; elsewhere they ask for nothing. Wine's Schannel checks no
// certificate, so what the option changes cannot be shown under Wine.
TEST(FetchSessionTlsTest, BestEffortRevocationWhereTlsIsSchannel) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  const std::string tls = info->ssl_version != nullptr ? info->ssl_version : "";
  const bool schannel = tls.find("Schannel") != std::string::npos;
  EXPECT_EQ(SslOptions(), schannel ? CURLSSLOPT_REVOKE_BEST_EFFORT : 0L)
      << tls;
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, SslOptions()),
            CURLE_OK);
  curl_easy_cleanup(handle);
}

// A body over the cap fails as a transfer error, announced or not.
TEST_F(FetchSessionTest, BodyOverTheCapIsRefused) {
  FetchLimits limits = CurrentFetchLimits();
  limits.maxReplyBytes = 10;
  SetFetchLimitsForTests(limits);
  EXPECT_EQ(Fetch("/size10"), "aaaaaaaa");
  EXPECT_EQ(Fetch("/size10chunks"), "aaaaaaaa");
  EXPECT_EQ(LoggedRecords(), Records());
  for (const char* path : {"/size11", "/size11chunks"}) {
    Logger::Instance()->ClearForTests();
    EXPECT_EQ(Fetch(path), "") << path;
    const Records records = LoggedRecords();
    ASSERT_EQ(records.size(), 1u) << path;
    // libcurl refuses an announced size itself; the callback refuses the
    // rest (newer libcurl may refuse a streamed body itself too).
    const std::string url = server->BaseUrl() + path;
    EXPECT_TRUE(records[0] == TransferRecord(CURLE_FILESIZE_EXCEEDED, url) ||
                records[0] == TransferRecord(CURLE_WRITE_ERROR, url))
        << records[0];
  }
}

TEST_F(FetchSessionTest, BodyOverSixteenMebibytesIsRefusedByDefault) {
  for (const char* path : {"/overcap", "/overcapchunks"}) {
    Logger::Instance()->ClearForTests();
    EXPECT_EQ(Fetch(path), "") << path;
    const Records records = LoggedRecords();
    ASSERT_EQ(records.size(), 1u) << path;
    const std::string url = server->BaseUrl() + path;
    EXPECT_TRUE(records[0] == TransferRecord(CURLE_FILESIZE_EXCEEDED, url) ||
                records[0] == TransferRecord(CURLE_WRITE_ERROR, url))
        << records[0];
  }
}

// The receive block and the frame check without HTTP, as a request's
// bytes reach them.
class ReceiveBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::Instance()->ClearForTests(); }
  bool Receive(const std::string& bytes, std::size_t cap = 1024) {
    return block.Append(bytes.data(), bytes.size(), cap);
  }
  std::string Held() const {
    return std::string(reinterpret_cast<const char*>(block.Data()),
                       block.Length());
  }
  ReceiveBlock block;
};

TEST_F(ReceiveBlockTest, PiecesAddUpToOneReply) {
  EXPECT_TRUE(Receive("\xEA"));
  EXPECT_TRUE(Receive("abcd"));
  EXPECT_TRUE(Receive("\xEA"));
  EXPECT_EQ(block.Length(), 6u);
  const FrameCheck check = CheckFrame(block.Data(), block.Length());
  EXPECT_EQ(check.fault, FrameCheck::Fault::None);
  EXPECT_EQ(PayloadText(block.Data(), block.Length()), "abcd");
}

TEST_F(ReceiveBlockTest, BadFrameIsLoggedWithItsByte) {
  Receive("<ab>");
  const FrameCheck check = CheckFrame(block.Data(), block.Length());
  EXPECT_EQ(check.fault, FrameCheck::Fault::Head);
  LogFrameFault(check);
  EXPECT_EQ(LoggedRecords(),
            Records({"[kestnet] KestServer::GetRevData: rev h=0x3C"}));
}

TEST_F(ReceiveBlockTest, ChunkPastTheCapIsNotTaken) {
  EXPECT_TRUE(Receive("\xEA"
                      "ab",
                      4));
  EXPECT_FALSE(Receive("c\xEA", 4));
  // What was held stays as it was.
  EXPECT_EQ(Held(),
            "\xEA"
            "ab");
  EXPECT_TRUE(Receive("c", 4));
}

// Each request receives into a block of its own: a reply cut short by an
// error leaves nothing for the next one to be appended to.
TEST_F(FetchSessionTest, EveryRequestStartsWithAnEmptyBuffer) {
  EXPECT_EQ(Fetch("/cut"), "");
  EXPECT_EQ(Fetch("/good"), "ab");
}

}  // namespace
}  // namespace kestnet
