// End to end: two host processes in one folder write large logs into the
// one kestnet.log at the same time. The LogLock (a byte-range lock of the
// log on Windows, an flock on kestnet.log.lock beside it on POSIX) lets one
// flush at a time write its whole block, so the file holds whole blocks
// one after the other, never two interleaved.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/host_folder.h"

namespace kestnet::tests {
namespace {

// Each host lists kTips tip ids of 60 characters kCalls times; every tip id
// that long logs a record in every list, about 2 MB of records a host. The
// lookups only buffer them: the host calls KestNetCleanup after every
// kCallsPerCleanup lists, which writes a block of 3,000 records of more
// than 130 bytes, about 400 KB (less than the 512 KiB buffer, so none is
// dropped).
constexpr int kTips = 100;
constexpr long kCalls = 150;
constexpr long kCallsPerCleanup = 30;
constexpr std::size_t kTidLength = 60;
// A run of one host's records in the file holds at least one whole block.
constexpr std::size_t kBlockFloor = kCallsPerCleanup * kTips * 130;

const char kOutOfRange[] = "KestNetGetTidsA: tid out of range, tid=";

// Tip id i of the host named owner ('A' or 'B').
std::string LongTid(char owner, int i) {
  char head[16];
  std::snprintf(head, sizeof head, "%c-%03d-", owner, i);
  std::string tid = head;
  tid.resize(kTidLength, owner == 'A' ? 'a' : 'b');
  return tid;
}

// kest.xml of a host: its own product id and tip ids.
std::string Config(const std::string& productId, char owner) {
  std::string xml =
      "<HOST url=\"http://127.0.0.1:1\">"
      "<PID obj=\"list\" id=\"" +
      productId +
      "\" edition=\"2\"/><TID obj=\"fields\"/></HOST>\n"
      "<KEYWORDS><KEYWORD id=\"1\" name=\"title\"/></KEYWORDS>\n<TIPS>\n";
  for (int i = 0; i < kTips; ++i) {
    xml += "<TID id=\"" + LongTid(owner, i) +
           "\"><FIELD name=\"title\">t</FIELD></TID>\n";
  }
  return xml + "</TIPS>\n";
}

// Waits, a bounded time, until the companion library has been told
// productId: the host that reads it has loaded its kest.xml.
bool WaitForLoad(const HostFolder& host, const std::string& productId) {
  const std::string call = "4096 " + productId + "\n";
  for (int poll = 0; poll < HostFolder::kTimeLimitSeconds * 100; ++poll) {
    if (host.CompanionCalls().find(call) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A stretch of the file in which one host's records follow each other.
struct OwnerRun {
  char owner;  // 'A', 'B', or '-' before the first record of either
  std::size_t bytes;
};

TEST(SharedLogEndToEnd, TwoHostsFlushingAtOnceWriteWholeBlocks) {
  HostFolder host;
  ASSERT_TRUE(host.Ready());
  const std::string go = host.File("go");

  // Each host reads its own kest.xml at its first call and then waits for
  // the go file, so that both log at the same time.
  ProcessResult results[2];
  std::vector<std::thread> hosts;
  const struct {
    const char* productId;
    char owner;
  } owners[2] = {{"1001", 'A'}, {"1002", 'B'}};
  for (int h = 0; h < 2; ++h) {
    host.WriteConfig(Config(owners[h].productId, owners[h].owner));
    hosts.emplace_back([&host, &go, &results, h] {
      results[h] = host.RunHost({"logstorm", std::to_string(kCalls),
                                 std::to_string(kCallsPerCleanup), go});
    });
    EXPECT_TRUE(WaitForLoad(host, owners[h].productId)) << owners[h].owner;
  }
  host.WriteFile("go", "");
  for (std::thread& running : hosts) running.join();
  for (const ProcessResult& result : results) {
    ASSERT_TRUE(result.started);
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
  }

  // Every line a whole record (one timestamp, two where a record went on in
  // the next block and another host's block came in between, none for its
  // continuation), every tip id whole, each host's records all there and in
  // the order it logged them.
  const std::string log = host.Log();
  const std::regex record(
      "(?:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}){0,2}"
      "\\[kestnet\\] ([^\\r\\n]*)\\r\\n");
  std::map<char, long> counts;
  std::vector<OwnerRun> runs;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    end = end == std::string::npos ? log.size() : end + 1;
    const std::string line = log.substr(start, end - start);
    start = end;
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, record))
        << "torn record at byte " << start - line.size() << ": " << line;
    const std::string message = parts[1];
    char owner = runs.empty() ? '-' : runs.back().owner;
    if (message.rfind(kOutOfRange, 0) == 0) {
      const std::string tid = message.substr(sizeof kOutOfRange - 1);
      owner = tid.empty() ? '?' : tid[0];
      ASSERT_TRUE(owner == 'A' || owner == 'B') << line;
      const long n = counts[owner]++;
      ASSERT_EQ(tid, LongTid(owner, static_cast<int>(n % kTips)))
          << "record " << n << " of host " << owner;
    }
    // Records of neither host (the load's) go with the run they are in.
    if (runs.empty() || runs.back().owner != owner) runs.push_back({owner, 0});
    runs.back().bytes += line.size();
  }
  EXPECT_EQ(counts['A'], kTips * kCalls);
  EXPECT_EQ(counts['B'], kTips * kCalls);

  // Only a host's last run may be shorter than a whole block.
  std::map<char, std::size_t> lastRun;
  for (std::size_t i = 0; i < runs.size(); ++i) lastRun[runs[i].owner] = i;
  std::string order;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    order += runs[i].owner;
    if (runs[i].owner == '-' || i == lastRun[runs[i].owner]) continue;
    EXPECT_GE(runs[i].bytes, kBlockFloor)
        << "run " << i << " of host " << runs[i].owner << " in " << order;
  }
  // How the blocks met, for whoever reads the test's output.
  std::printf("runs of records in kestnet.log: %s\n", order.c_str());
}

}  // namespace
}  // namespace kestnet::tests
