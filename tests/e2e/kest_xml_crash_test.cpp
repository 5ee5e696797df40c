// End to end: kest.xml survives a host killed at any moment. kesthost
// synchronises in a loop against a tip server whose replies alternate
// between two versions of one tip, beside a kest.xml of a few megabytes
// (tips the host does not serve, which every save writes again), and is
// killed with SIGKILL after a random time; this is repeated a bounded
// number of times. After each kill the file must load with the library's
// own parser and hold exactly one of the two contents a save can write,
// and the next save removes the temporary file a killed save left.
//
// POSIX only: the kill is coreutils' timeout sending SIGKILL to the host
// (--foreground: to the host alone, so that timeout lives to report it).
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "e2e/host_folder.h"
#include "e2e/saved_kest_xml.h"
#include "support/tip_server_process.h"
#include "xml/xml_document.h"

namespace kestnet::tests {
namespace {

constexpr int kRounds = 40;
// The random moments of the kill: the first synchronisation starts after
// the host has loaded the library and the file, and each one rewrites it.
constexpr int kEarliestKillMs = 20;
constexpr int kLatestKillMs = 1200;
// Tips the host does not serve (they have no keyword field), to make every
// save a few megabytes long.
constexpr int kUnservedTips = 300;
constexpr std::size_t kUnservedFieldBytes = 10000;

std::string Xml(const std::string& url, const std::string& title,
                const std::string& unserved) {
  return SavedKestXml(url, kTitleKeyword,
                      SavedTip("57", {{"title", title}}) + unserved);
}

std::string UnservedTips() {
  std::string tips;
  for (int i = 0; i < kUnservedTips; ++i) {
    tips += "\t<TID id=\"u" + std::to_string(i) +
            "\">\r\n"
            "\t\t<FIELD name=\"other\">" +
            std::string(kUnservedFieldBytes, static_cast<char>('a' + i % 26)) +
            "</FIELD>\r\n"
            "\t</TID>\r\n";
  }
  return tips;
}

// Tip 57 says "one" in the normal reply; the script makes every second
// fields request say "two", for more requests than the test makes.
const char kTips[] = R"({"pid_obj": "list", "tid_obj": "fields", "products": {
  "1001": {"tips": {"57": {"title": "one"}}}}})";

std::string AlternatingScript(int rules) {
  std::string script = "[";
  for (int i = 0; i < rules; ++i) {
    script += std::string(i > 0 ? "," : "") +
              R"({"path": "/fields", "times": 1, "reply": )" +
              (i % 2 == 0 ? R"("framed", "text": "title=two"})" : R"("tips"})");
  }
  return script + "]";
}

std::set<std::string> TemporaryFiles(const HostFolder& host) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(host.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("kest.xml.tmp.", 0) == 0) names.insert(name);
  }
  return names;
}

TEST(KestXmlCrashSafety, AKilledHostLeavesTheOldOrTheNewFileWhole) {
  HostFolder host;
  ASSERT_TRUE(host.Ready());
  TipServerProcess server;
  ASSERT_TRUE(server.Start(AlternatingScript(2000), kTips));
  const std::string unserved = UnservedTips();
  const std::string one = Xml(server.BaseUrl(), "one", unserved);
  const std::string two = Xml(server.BaseUrl(), "two", unserved);
  host.WriteConfig(one);

  // One synchronisation run to its end writes the other content: the two
  // contents are what the library saves.
  const ProcessResult clean = host.RunHost({"sync", "--keywords", "1"});
  ASSERT_EQ(clean.exitCode, 0) << clean.errors;
  ASSERT_TRUE(host.Config() == two) << "a clean run wrote something else";

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment(kEarliestKillMs, kLatestKillMs);
  int killed = 0;
  int asOne = 0;
  // Each killed save leaves its temporary file, until a later save of
  // another host removes it: the names seen tell how many kills hit a save.
  std::set<std::string> interrupted;
  for (int round = 0; round < kRounds; ++round) {
    const int delay = moment(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " +
                 std::to_string(delay) + " ms");
    const ProcessResult run = RunProcess(
        "/usr/bin/timeout",
        {"--foreground", "-s", "KILL", std::to_string(delay / 1000.0),
         host.File(KESTNET_E2E_HOST_NAME), "sync", "--times", "100000",
         "--keywords", "1"},
        host.Path(), HostFolder::kTimeLimitSeconds);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    // timeout exits with 128 + 9 when it had to kill the host.
    killed += run.exitCode == 137 ? 1 : 0;

    XmlDocument document;
    ASSERT_TRUE(document.LoadFile(host.File("kest.xml")))
        << "kest.xml does not load";
    const std::string bytes = host.Config();
    ASSERT_TRUE(bytes == one || bytes == two)
        << "kest.xml is neither content: " << bytes.size() << " bytes";
    asOne += bytes == one ? 1 : 0;
    const std::set<std::string> left = TemporaryFiles(host);
    interrupted.insert(left.begin(), left.end());
  }
  EXPECT_EQ(killed, kRounds);

  // The host starts and synchronises as usual over what the kills left.
  const ProcessResult after = host.RunHost({"sync", "--keywords", "1"});
  EXPECT_EQ(after.exitCode, 0) << after.errors;
  const std::string bytes = host.Config();
  EXPECT_TRUE(bytes == one || bytes == two);

  // The library never reads a temporary file, and the last save removed
  // those of the killed hosts.
  EXPECT_TRUE(TemporaryFiles(host).empty());
  const int temporaries = static_cast<int>(interrupted.size());
  ::testing::Test::RecordProperty("saves_interrupted", temporaries);
  std::cout << "kills: " << killed << ", file held the first content " << asOne
            << " times, saves interrupted: " << temporaries << "\n";
}

}  // namespace
}  // namespace kestnet::tests
