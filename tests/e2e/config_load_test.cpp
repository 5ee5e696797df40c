// End to end: a host started beside a kest.xml serves its tips, hands the
// product id and edition to the companion library, and logs the load.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/host_folder.h"
#include "e2e/log_messages.h"
#include "support/example_kest_xml.h"
#include "support/temp_folder.h"

namespace kestnet::tests {
namespace {

// What kesthost list prints for kExampleXml. A keyword for which a tip has no text keeps its line
// with nothing after the colon, as 1A does in both tips and 2 does in tip 58.
const char kExampleListing[] =
    "tips: 2\n"
    "tip ids (ANSI): 57 58\n"
    "tip ids (UTF-16): 57 58\n"
    "tip 57\n"
    "  1: Welcome\n"
    "  2: Press F1 for help\n"
    "  1A: \n"
    "tip 58\n"
    "  1: Update ready\n"
    "  2: \n"
    "  1A: \n";

// Runs kesthost list in host and checks that it ended well.
ProcessResult List(const HostFolder& host) {
  const ProcessResult run = host.RunHost({"list"});
  // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function returning void.
  // After a failure the caller still goes on with whatever output the run gave.
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  return run;
}

TEST(ConfigLoadEndToEnd, HostListsTheStoredTipsAndTellsTheCompanion) {
  HostFolder host;
  ASSERT_TRUE(host.Ready());
  host.WriteConfig(kExampleXml);
  EXPECT_EQ(List(host).output, kExampleListing);
  // In this order, with the file's values, one load per process.
  EXPECT_EQ(host.CompanionCalls(), "4096 1001\n4097 2\n");
  EXPECT_EQ(host.Config(), kExampleXml);  // the load never writes
  const std::string log = host.Log();
  // A tip with fewer fields than there are keywords is logged but not dropped: 57 and 58 are both
  // in the listing checked above.
  EXPECT_TRUE(Logged(
      log, "KestConfig::ParseFields: keys(size) != fields(size). tid=57"));
  EXPECT_TRUE(Logged(
      log, "KestConfig::ParseFields: keys(size) != fields(size). tid=58"));
  // Searches the whole log text, so a failure record from any part of the load breaks the test,
  // not just one from the steps named here.
  EXPECT_EQ(log.find("failed"), std::string::npos) << log;
}

TEST(ConfigLoadEndToEnd, WithoutTheCompanionTheLoadIsTheSame) {
  // Two folders, so that each run has its own log and call record and the two can be compared.
  HostFolder with(HostFolder::Companion::With);
  HostFolder without(HostFolder::Companion::Without);
  ASSERT_TRUE(with.Ready() && without.Ready());
  with.WriteConfig(kExampleXml);
  without.WriteConfig(kExampleXml);
  EXPECT_EQ(List(without).output, List(with).output);
  EXPECT_FALSE(without.Exists("vomdal-calls.txt"));

  // The same records but the object's address, and none about the library.
  std::vector<std::string> withMessages = Messages(with.Log());
  std::vector<std::string> withoutMessages = Messages(without.Log());
  // The list holds pointers so that the loop changes the vectors themselves; a list of vectors
  // would hold constant copies.
  for (auto* messages : {&withMessages, &withoutMessages}) {
    for (std::string& m : *messages) {
      // The address can differ from process to process, so both sides get the same fixed text
      // before the comparison.
      if (m.rfind("KestNet::Instance: adress=", 0) == 0) m = "(address)";
    }
  }
  // Comparing the vectors checks the order and the number of records as well as their texts.
  EXPECT_EQ(withoutMessages, withMessages);
  const std::string log = without.Log();
  // The comparison above would also pass if both runs logged the same words about the companion,
  // so they are searched for separately.
  for (const char* word : {"vomdal", "ZubSetTextExA", "companion"}) {
    EXPECT_EQ(log.find(word), std::string::npos) << word;
  }
}

TEST(ConfigLoadEndToEnd, TheCompanionIsLoadedOnlyBesideTheHost) {
  HostFolder host(HostFolder::Companion::Without);
  ASSERT_TRUE(host.Ready());
  host.WriteConfig(kExampleXml);
  // The only companion copy lies in the folder passed to RunHost, while the host's own folder was
  // made without one.
  testing::TempFolder current;
  ASSERT_TRUE(HostFolder::CopyCompanionTo(current.Path().string()));
  const ProcessResult run = host.RunHost({"list"}, current.Path().string());
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.output, kExampleListing);
  EXPECT_FALSE(std::filesystem::exists(current.Path() / "vomdal-calls.txt"));
}

TEST(ConfigLoadEndToEnd, LoadFailuresAreLoggedAndTheCompanionStillCalled) {
  // HOST, KEYWORDS and TIPS fail separately: without a PID the tip is still served, and both
  // companion calls are still made, with empty values ("4096 " and "4097 "). Without keywords no
  // tip is served, yet only the keys failure is logged, not one for the tips.
  const struct {
    const char* name;
    const char* xml;  // nullptr: no kest.xml at all
    const char* calls;
    std::vector<std::string> logged;
    // Messages that must be absent, so that a case shows which section failed and not merely that
    // something did.
    std::vector<std::string> notLogged;
    const char* firstLine;
  } cases[] = {
      {"no kest.xml",
       nullptr,
       "4096 \n4097 \n",
       {"KestNet::LoadConfig: parse host failed",
        "KestNet::LoadConfig: parse keys failed"},
       {"KestNet::LoadConfig: parse tids failed"},
       "tips: 0"},
      {"HOST without PID",
       "<HOST url=\"u\"><TID obj=\"t\"/></HOST>"
       "<KEYWORDS><KEYWORD id=\"1\" name=\"title\"/></KEYWORDS>"
       "<TIPS><TID id=\"57\"><FIELD name=\"title\">t</FIELD></TID></TIPS>",
       "4096 \n4097 \n",
       {"KestNet::LoadConfig: parse host failed"},
       {"KestNet::LoadConfig: parse keys failed",
        "KestNet::LoadConfig: parse tids failed"},
       "tips: 1"},
      {"no KEYWORDS",
       "<HOST url=\"u\"><PID obj=\"o\" id=\"7\" edition=\"e\"/>"
       "<TID obj=\"t\"/></HOST>"
       "<TIPS><TID id=\"57\"><FIELD name=\"title\">t</FIELD></TID></TIPS>",
       "4096 7\n4097 e\n",
       {"KestNet::LoadConfig: parse keys failed"},
       {"KestNet::LoadConfig: parse host failed",
        "KestNet::LoadConfig: parse tids failed"},
       "tips: 0"},
      {"keywords but no usable tip",
       "<HOST url=\"u\"><PID obj=\"o\" id=\"7\" edition=\"e\"/>"
       "<TID obj=\"t\"/></HOST>"
       "<KEYWORDS><KEYWORD id=\"1\" name=\"title\"/></KEYWORDS>"
       "<TIPS><TID id=\"57\"><FIELD name=\"other\">t</FIELD></TID></TIPS>",
       "4096 7\n4097 e\n",
       {"KestNet::LoadConfig: parse tids failed"},
       {"KestNet::LoadConfig: parse keys failed"},
       "tips: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder host;
    ASSERT_TRUE(host.Ready());
    if (c.xml != nullptr) host.WriteConfig(c.xml);
    const ProcessResult run = List(host);
    // at(0) throws on empty output, which fails the test instead of reading past the end.
    EXPECT_EQ(Lines(run.output).at(0), c.firstLine);
    EXPECT_EQ(host.CompanionCalls(), c.calls);
    const std::string log = host.Log();
    for (const std::string& m : c.logged) EXPECT_TRUE(Logged(log, m)) << m;
    for (const std::string& m : c.notLogged) EXPECT_FALSE(Logged(log, m)) << m;
    const std::string loadFailed =
        "KestConfig::KestConfig: load xml failed. xml=" + host.File("kest.xml");
    // The load failure must be logged exactly when there is no file; a file that lacks a section
    // still counts as loaded.
    EXPECT_EQ(Logged(log, loadFailed), c.xml == nullptr) << log;
    // A missing kest.xml stays missing: the load does not create one.
    EXPECT_EQ(host.Exists("kest.xml"), c.xml != nullptr);
  }
}

TEST(ConfigLoadEndToEnd, TheFirstExportLogsTheObjectAddressOnce) {
  HostFolder host;
  ASSERT_TRUE(host.Ready());
  host.WriteConfig(kExampleXml);
  List(host);
  // Eight digits on every build: the whole address on x86, its low 32 bits
  // on x64 and Linux.
  const std::regex address("KestNet::Instance: adress=0x[0-9A-F]{8}");
  // records counts messages that match the pattern as a whole, mentions counts those containing
  // the word anywhere. An address in lower-case hex would give 0 and 1, so both must be 1.
  int records = 0;
  int mentions = 0;
  for (const std::string& m : Messages(host.Log())) {
    records += std::regex_match(m, address) ? 1 : 0;
    mentions += m.find("adress=") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(records, 1);
  EXPECT_EQ(mentions, 1);
}

// Records made after the host's last KestNetCleanup are written when the
// library goes away: here a tip id too long for its slot, listed after the
// clean-up by a host that then ends.
TEST(ConfigLoadEndToEnd, RecordsAfterTheLastCleanupReachTheLog) {
  HostFolder host;
  ASSERT_TRUE(host.Ready());
  // One byte more than the longest id that fits a slot, which is 49 bytes.
  const std::string longId(50, 'x');
  host.WriteConfig(
      "<?xml version=\"1.0\"?>\r\n"
      "<HOST url=\"http://127.0.0.1:1\">\r\n"
      "\t<PID obj=\"list\" id=\"1001\" edition=\"2\"/>\r\n"
      "\t<TID obj=\"fields\"/>\r\n"
      "</HOST>\r\n"
      "<KEYWORDS>\r\n\t<KEYWORD id=\"1\" name=\"title\"/>\r\n</KEYWORDS>\r\n"
      "<TIPS>\r\n\t<TID id=\"" +
      longId +
      "\">\r\n\t\t<FIELD name=\"title\">Long</FIELD>\r\n\t</TID>\r\n"
      "</TIPS>\r\n");
  const ProcessResult run = host.RunHost({"log-after-cleanup"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  const std::vector<std::string> messages = Messages(host.Log());
  // Must stop the test here, since back() on an empty vector is undefined.
  ASSERT_FALSE(messages.empty()) << "no log";
  // The refused id has to be the last record, so it cannot be followed by anything logged later as
  // the library goes away.
  EXPECT_EQ(messages.back(),
            "KestNetGetTidsA: tid out of range, tid=" + longId);
}

}  // namespace
}  // namespace kestnet::tests
