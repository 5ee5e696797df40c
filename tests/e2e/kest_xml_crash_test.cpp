// End to end: kest.xml survives a host killed at any moment. kesthost
// synchronises in a loop against a tip server whose replies alternate
// between two versions of one tip, beside a kest.xml of a few megabytes
// (tips the host does not serve, which every save writes again), and is
// killed at a random moment by RunProcess's time limit: SIGKILL on POSIX,
// TerminateProcess on Windows. After each kill what the library reads as
// kest.xml must load with its own parser and hold exactly one of the two
// contents a save can write (on Windows, a kill between the two renames of
// a save leaves no kest.xml, and the read takes back the old file put
// aside), and a save afterwards puts kest.xml in place and removes the
// temporary files the killed saves left.
//
// KESTNET_CRASH_KILLS sets the number of kills (default: a short run for the
// test suite; ./dev crash asks for more); the Windows build makes a tenth of
// them, since a process starts far more slowly under Wine. A few hosts, each
// in a folder of its own, are killed side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/host_folder.h"
#include "e2e/saved_kest_xml.h"
#include "platform/platform.h"
#include "support/tip_server_process.h"
#include "xml/xml_document.h"

namespace kestnet::tests {
namespace {

constexpr int kDefaultKills = 40;
constexpr int kWorkers = 4;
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

// Tip 57 says "one" in the normal reply; every second fields request gets
// "two" instead.
const char kTips[] = R"({"pid_obj": "list", "tid_obj": "fields", "products": {
  "1001": {"tips": {"57": {"title": "one"}}}}})";
const char kAlternating[] =
    R"([{"path": "/fields", "every": 2, "reply": "framed", "text": "title=two"}])";

int Kills() {
  const char* asked = std::getenv("KESTNET_CRASH_KILLS");
  const int kills = asked != nullptr ? std::atoi(asked) : kDefaultKills;
  return std::max(1, kills / KESTNET_CRASH_KILL_SHARE);
}

// kest.xml as the library reads it at its next start.
std::string LibraryReads(const HostFolder& host) {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  if (!platform::ReadWholeFile(host.File("kest.xml"), data, size)) return "";
  return std::string(data.get(), size);
}

// kest.xml.tmp.<pid>.<n>.old: the old file a save on Windows puts aside
// between its two renames.
bool IsPutAside(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".old") == 0;
}

std::set<std::string> TemporaryFiles(const HostFolder& host) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(host.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("kest.xml.tmp.", 0) == 0)
      names.insert(host.Path() + "/" + name);
  }
  return names;
}

struct Tally {
  std::mutex mutex;
  int killed = 0;
  int asOne = 0;
  int asTwo = 0;
  // Each killed save leaves its temporary file until a later save in that
  // folder removes it: the names seen tell how many kills hit a save.
  std::set<std::string> interrupted;
  // The old files that waited aside while no kest.xml was there: one for
  // each save killed between its two renames.
  std::set<std::string> betweenRenames;
  std::vector<std::string> faults;  // the first few, for the report

  void Fault(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    if (faults.size() < 10) faults.push_back(what);
  }
};

TEST(KestXmlCrashSafety, AKilledHostLeavesTheOldOrTheNewFileWhole) {
  TipServerProcess server;
  ASSERT_TRUE(server.Start(kAlternating, kTips));
  const std::string unserved = UnservedTips();
  const std::string one = Xml(server.BaseUrl(), "one", unserved);
  const std::string two = Xml(server.BaseUrl(), "two", unserved);

  std::vector<std::unique_ptr<HostFolder>> hosts;
  for (int i = 0; i < kWorkers; ++i) {
    hosts.push_back(std::make_unique<HostFolder>());
    ASSERT_TRUE(hosts.back()->Ready());
    hosts.back()->WriteConfig(one);
  }

  // One synchronisation run to its end writes one of the two contents: they
  // are what the library saves. Its length sets the scale of the kill
  // moments, so that they fall into the start, the load and the loop of
  // saves alike, on a fast machine and under Wine.
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult clean = hosts[0]->RunHost({"sync", "--keywords", "1"});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_EQ(clean.exitCode, 0) << clean.errors;
  ASSERT_TRUE(hosts[0]->Config() == one || hosts[0]->Config() == two)
      << "a clean run wrote something else";
  const long earliest = std::max<long>(10, took.count() / 10);
  const long latest = std::max<long>(earliest + 1, took.count() * 5);

  const int kills = Kills();
  std::atomic<int> next{0};
  Tally tally;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      const HostFolder& host = *hosts[w];
      std::mt19937 random(std::random_device{}());
      std::uniform_int_distribution<long> moment(earliest, latest);
      for (int round = next++; round < kills; round = next++) {
        const long delay = moment(random);
        const std::string at = "kill " + std::to_string(round) + " after " +
                               std::to_string(delay) + " ms: ";
        const ProcessResult run =
            RunProcess(host.File(KESTNET_E2E_HOST_NAME),
                       {"sync", "--rounds", "100000", "--keywords", "1"},
                       host.Path(), std::chrono::milliseconds(delay));
        if (!run.started || !run.timedOut) {
          tally.Fault(at + "the host was not killed: " + run.errors);
          continue;
        }
        XmlDocument document;
        const bool loads =
            document.LoadFile(host.File("kest.xml")) == XmlLoadResult::Loaded;
        const std::string bytes = LibraryReads(host);
        const bool named = std::filesystem::exists(host.File("kest.xml"));
        const std::set<std::string> left = TemporaryFiles(host);
        std::lock_guard<std::mutex> lock(tally.mutex);
        for (const std::string& name : left) {
          if (!IsPutAside(name)) {
            tally.interrupted.insert(name);
          } else if (!named) {
            tally.betweenRenames.insert(name);
          }
        }
        ++tally.killed;
        tally.asOne += bytes == one ? 1 : 0;
        tally.asTwo += bytes == two ? 1 : 0;
        if (!loads || (bytes != one && bytes != two)) {
          tally.faults.push_back(
              at + "kest.xml " +
              (loads ? "is neither content" : "does not load") + " (" +
              std::to_string(bytes.size()) + " bytes)");
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(tally.killed, kills);
  EXPECT_EQ(tally.asOne + tally.asTwo, tally.killed);

  // The host starts and synchronises as usual over what the kills left, and
  // its save puts kest.xml in place and removes the temporary and old files
  // of the killed hosts.
  for (const auto& host : hosts) {
    const ProcessResult after = host->RunHost({"sync", "--keywords", "1"});
    EXPECT_EQ(after.exitCode, 0) << after.errors;
    EXPECT_TRUE(host->Config() == one || host->Config() == two);
    EXPECT_TRUE(TemporaryFiles(*host).empty());
  }
  const int temporaries = static_cast<int>(tally.interrupted.size());
  RecordProperty("kills", tally.killed);
  RecordProperty("saves_interrupted", temporaries);
  const int cutBetween = static_cast<int>(tally.betweenRenames.size());
  RecordProperty("saves_between_renames", cutBetween);
  std::cout << "crash: " << tally.killed << " of " << kills << " hosts killed ("
            << KESTNET_CRASH_KILL_NAME << ", " << earliest << "-" << latest
            << " ms after the start); kest.xml as the library reads it loaded "
               "every time and held the one content "
            << tally.asOne << " times, the other " << tally.asTwo << " times; "
            << temporaries << " saves interrupted, " << cutBetween
            << " of them between their renames; " << tally.faults.size()
            << " faults\n";
}

}  // namespace
}  // namespace kestnet::tests
