// End to end: kesthost synchronises from a catalogue published with
// tools/publish and served by nginx on 127.0.0.1, over HTTP and HTTPS, and
// again after the catalogue is published anew.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "e2e/host_folder.h"
#include "e2e/log_messages.h"
#include "e2e/saved_kest_xml.h"
#include "support/static_site_process.h"

namespace kestnet::tests {
namespace {

using Transport = StaticSiteProcess::Transport;

// Three tips; the next catalogue adds 60, drops 58 and changes 57.
const char kFirstCatalogue[] =
    R"({"pid_obj": "list", "tid_obj": "fields", "products": {
  "1001": {"editions": ["2"], "tips": {
    "57": {"title": "Welcome", "body": "Press F1"},
    "58": {"title": "Update ready", "body": "Restart now"},
    "59": {"title": "Caf\u00e9", "body": "x<y"}}}}})";
const char kNextCatalogue[] =
    R"({"pid_obj": "list", "tid_obj": "fields", "products": {
  "1001": {"editions": ["2"], "tips": {
    "57": {"title": "Welcome back", "body": "Press F2"},
    "59": {"title": "Caf\u00e9", "body": "x<y"},
    "60": {"title": "New", "body": "Fresh"}}}}})";

std::string Tip(const std::string& id, const std::string& title,
                const std::string& body) {
  return SavedTip(id, {{"title", title}, {"body", body}});
}

std::string Xml(const std::string& url, const std::string& tips) {
  return SavedKestXml(url, std::string(kTitleKeyword) + kBodyKeyword, tips);
}

// Sets the CA the hosts trust for one scope; nothing when there is none.
class TrustedCa {
 public:
  explicit TrustedCa(const std::string& caFile) : set(!caFile.empty()) {
    if (set) SetTestCaFileForChildren(caFile);
  }
  ~TrustedCa() {
    if (set) SetTestCaFileForChildren("");
  }
  TrustedCa(const TrustedCa&) = delete;
  TrustedCa& operator=(const TrustedCa&) = delete;

 private:
  bool set;
};

class StaticSiteEndToEnd : public ::testing::TestWithParam<Transport> {
 protected:
  // kesthost sync; the output after the synchronisation.
  std::string Sync() {
    const ProcessResult run = host.RunHost({"sync", "--keywords", "1,2"});
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const std::size_t after = run.output.find("== after\n");
    return after == std::string::npos ? run.output
                                      : run.output.substr(after + 9);
  }

  HostFolder host;
  StaticSiteProcess site;
};

TEST_P(StaticSiteEndToEnd,
       EachSynchronisationServesExactlyThePublishedCatalogue) {
  ASSERT_TRUE(host.Ready());
  ASSERT_TRUE(site.Start(kFirstCatalogue, GetParam()));
  const TrustedCa trust(site.CaFile());
  const std::string url = site.BaseUrl();
  host.WriteConfig(Xml(url, Tip("50", "Stale", "Gone")));

  // kesthost shows the tips in UTF-8; kest.xml holds them in Windows-1252.
  EXPECT_EQ(Sync(),
            "tips: 3\n"
            "tip ids (ANSI): 57 58 59\n"
            "tip ids (UTF-16): 57 58 59\n"
            "tip 57\n  1: Welcome\n  2: Press F1\n"
            "tip 58\n  1: Update ready\n  2: Restart now\n"
            "tip 59\n  1: Caf\xC3\xA9\n  2: x<y\n")
      << host.Log();
  EXPECT_EQ(host.Config(),
            Xml(url, Tip("57", "Welcome", "Press F1") +
                         Tip("58", "Update ready", "Restart now") +
                         Tip("59", "Caf\xE9", "x&lt;y")) +
                kEscapedFieldTextsMarker);

  ASSERT_TRUE(site.Republish(kNextCatalogue));
  EXPECT_EQ(Sync(),
            "tips: 3\n"
            "tip ids (ANSI): 57 59 60\n"
            "tip ids (UTF-16): 57 59 60\n"
            "tip 57\n  1: Welcome back\n  2: Press F2\n"
            "tip 59\n  1: Caf\xC3\xA9\n  2: x<y\n"
            "tip 60\n  1: New\n  2: Fresh\n")
      << host.Log();
  EXPECT_EQ(host.Config(), Xml(url, Tip("57", "Welcome back", "Press F2") +
                                        Tip("59", "Caf\xE9", "x&lt;y") +
                                        Tip("60", "New", "Fresh")) +
                               kEscapedFieldTextsMarker);
}

INSTANTIATE_TEST_SUITE_P(Transports, StaticSiteEndToEnd,
                         ::testing::Values(Transport::Http, Transport::Https),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           return info.param == Transport::Http ? "Http"
                                                                : "Https";
                         });

// Over HTTPS from a server that offers HTTP/2, every request of a run
// arrives as HTTP/2: on Windows from 8.1 on (the Wine prefixes report 10),
// as on Linux.
TEST(StaticSiteProtocol, AnHttpsRunArrivesOverHttp2) {
  StaticSiteProcess site;
  ASSERT_TRUE(site.Start(kFirstCatalogue, Transport::Https2));
  const TrustedCa trust(site.CaFile());
  HostFolder host;
  ASSERT_TRUE(host.Ready());
  host.WriteConfig(Xml(site.BaseUrl(), Tip("50", "Stale", "Gone")));
  const ProcessResult run = host.RunHost({"sync", "--keywords", "1,2"});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  ASSERT_NE(run.output.find("== after\ntips: 3\n"), std::string::npos)
      << run.output << host.Log();
  const std::vector<std::string> requests = site.Requests();
  ASSERT_FALSE(requests.empty());
  for (const std::string& request : requests) {
    EXPECT_NE(request.find(" HTTP/2.0"), std::string::npos) << request;
  }
}

// Where this build checks certificates, a server it cannot trust gets no
// request through: an unknown CA, or a certificate for another name.
TEST(StaticSiteTrust, AnUntrustedServerChangesNothing) {
  StaticSiteProcess site;
  ASSERT_TRUE(site.Start(kFirstCatalogue, Transport::Https));
  if (site.CaFile().empty()) {
    GTEST_SKIP() << "this build's TLS checks no certificate (Wine's Schannel)";
  }
  const std::string port = site.BaseUrl().substr(site.BaseUrl().rfind(':'));
  const struct {
    const char* name;
    std::string ca;
    std::string url;
  } cases[] = {
      {"CA not trusted", "", site.BaseUrl()},
      {"certificate for another name", site.CaFile(),
       "https://127.0.0.1" + port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder host;
    ASSERT_TRUE(host.Ready());
    const TrustedCa trust(c.ca);
    const std::string xml = Xml(c.url, Tip("57", "Old", "Old"));
    host.WriteConfig(xml);
    EXPECT_EQ(host.RunHost({"sync", "--keywords", "1,2"}).exitCode, 0);
    EXPECT_TRUE(Logged(host.Log(),
                       "KestNet::SynchronizationFromServer: "
                       "can't get tids! pid=1001, edition=2"))
        << host.Log();
    EXPECT_EQ(host.Config(), xml);
  }
}

// A catalogue of count tips of product 1001, edition 2.
std::string LargeCatalogue(int count) {
  std::string tips;
  for (int id = 1; id <= count; ++id) {
    tips += (id > 1 ? ",\"" : "\"") + std::to_string(id) +
            R"(": {"title": "Tip )" + std::to_string(id) +
            R"(", "body": "Body"})";
  }
  return R"({"pid_obj": "list", "tid_obj": "fields", "products": {
    "1001": {"editions": ["2"], "tips": {)" +
         tips + "}}}}";
}

// A host that ends while an HTTPS synchronisation runs, by returning from
// main or by unloading the library, at moments spread over the handshake,
// the list, the fields and the save: the library stops its run before the
// TLS library's own clean-up at exit and before its code goes at unload (on
// Windows it stays loaded), so no try may crash.
TEST(StaticSiteExit, AHostThatGoesAwayDuringAnHttpsRunNeverCrashes) {
  StaticSiteProcess site;
  ASSERT_TRUE(site.Start(LargeCatalogue(300), Transport::Https2));
  const TrustedCa trust(site.CaFile());
  for (const std::string command : {"exit-during-sync", "unload-during-sync"}) {
    SCOPED_TRACE(command);
    // The host that unloads says so once it has lived on after the unload.
    const std::string said =
        command == "unload-during-sync" ? "unloaded\n" : "";
    HostFolder host;
    ASSERT_TRUE(host.Ready());
    host.WriteConfig(Xml(site.BaseUrl(), Tip("57", "Old", "Old")));
    int crashes = 0;
    for (int round = 0; round < KESTNET_EXIT_ROUNDS; ++round) {
      const int moment = 5 + (round * 37) % 300;
      const ProcessResult run = host.RunHost({command, std::to_string(moment)});
      if (run.timedOut || run.exitCode != 0 || !run.errors.empty() ||
          run.output != said) {
        ++crashes;
        ADD_FAILURE() << "after " << moment << " ms: exit code " << run.exitCode
                      << (run.timedOut ? ", timed out" : "") << "\n"
                      << run.errors;
      }
    }
    std::cout << command << ": " << crashes << " crashes in "
              << KESTNET_EXIT_ROUNDS << " tries\n";
    EXPECT_EQ(crashes, 0);
  }
}

}  // namespace
}  // namespace kestnet::tests
