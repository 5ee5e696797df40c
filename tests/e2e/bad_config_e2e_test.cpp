// End to end: a host started beside a kest.xml that the library refuses (a
// byte-order mark, UTF-16 or UTF-8 text, a file cut inside a tip, binary
// garbage) serves no tip, logs the refusal, asks the server nothing, and
// leaves the file exactly as it was, also when asked to synchronise.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "e2e/host_folder.h"
#include "e2e/saved_kest_xml.h"
#include "e2e/log_messages.h"
#include "support/tip_server_process.h"

namespace kestnet::tests {
namespace {

const char kTips[] = R"({"pid_obj": "list", "tid_obj": "fields", "products": {
  "1001": {"tips": {"57": {"title": "Welcome"}}}}})";

std::string Xml(const std::string& url, const std::string& title) {
  return SavedKestXml(url, kTitleKeyword, SavedTip("57", {{"title", title}}));
}

std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(BadConfigEndToEnd, ARefusedFileServesNothingAndIsNeverWritten) {
  TipServerProcess server;
  ASSERT_TRUE(server.Start("", kTips));
  const std::string xml = Xml(server.BaseUrl(), "Stored");
  std::mt19937 random(7);
  std::string garbage(4096, '\0');
  for (char& c : garbage) c = static_cast<char>(random() & 0xFF);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + xml},
      {"UTF-16 with its byte-order mark", Utf16Le(xml)},
      {"UTF-8 text", Xml(server.BaseUrl(), "Caf\xC3\xA9")},
      {"cut inside a tip", xml.substr(0, xml.find("</FIELD>"))},
      {"binary garbage", garbage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder host;
    ASSERT_TRUE(host.Ready());
    host.WriteConfig(c.bytes);
    const ProcessResult run = host.RunHost({"sync", "--keywords", "1"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output,
              "== before\ntips: 0\ntip ids (ANSI):\ntip ids (UTF-16):\n"
              "== after\ntips: 0\ntip ids (ANSI):\ntip ids (UTF-16):\n");
    EXPECT_EQ(host.Config(), c.bytes);
    const std::string log = host.Log();
    EXPECT_TRUE(Logged(log, "KestConfig::KestConfig: load xml failed. xml=" +
                                host.File("kest.xml")))
        << log;
    EXPECT_TRUE(Logged(log, "KestNet::LoadConfig: parse host failed"));
    EXPECT_TRUE(
        Logged(log, "KestNet::SynchronizationFromServer: unable sync!"));
  }
  EXPECT_EQ(server.RequestLog(), std::vector<std::string>());
}

}  // namespace
}  // namespace kestnet::tests
