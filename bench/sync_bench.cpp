// Synchronisation against a live server, as a host does it: this program
// runs from a host folder of its own with a kest.xml beside it (made by
// bench/bench.sh), and each iteration of the library's benchmark is one
// KestNetSynchronization followed by KestNetCleanup, which waits for the
// thread and writes the log. So it pays for everything a host pays for: the
// thread, one request per tip and one for the list, the replies parsed,
// kest.xml refilled and saved (flushed to disk), the tables published.
//
// Beside it, against the same server and the same URLs (the list URL and
// one fields URL per tip, built as the library builds them):
//   KestnetFetchOnly the library's fetch of each URL within one session, one
//                    after the other, and nothing else: it splits the figure
//                    into transport and the rest
//   CurlNewHandle    a bare loop with a new libcurl easy handle per request
//                    and no share, so a connection (and over HTTPS a TLS
//                    handshake) per request: the reference
//   CurlReusedHandle one handle for the whole run, connections kept: the
//                    floor of any design that fetches tip by tip
//   CurlTool         the curl program, one process per request
// A bare request costs the same whatever the number of tips, so the three
// peers fetch an even sample of at most kPeerRequests of the URLs and are
// reported per request; the library's figures cover every URL.
//
//   cd HOSTFOLDER && ./sync_bench --server=tipserver
// --server names the server in the benchmark names. A warm-up run before
// the benchmarks fills kest.xml, so every timed run refills the same tips.
// Over HTTPS every request, the peers' too, trusts the CA file that
// KESTNET_TEST_CA_FILE names (the test seam of the library).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/kest_net.h"
#include "kestnet.h"
#include "support/child_process.h"
#include "sync/fetch_session.h"
#include "sync/fetch_session.h"
#include "sync/sync_seams.h"
#include "support/fetch_logged.h"
#include "text/query_escape.h"
#include "sync/reply_parser.h"

namespace kestnet::bench {
namespace {

constexpr std::size_t kPeerRequests = 1000;
constexpr std::size_t kToolRequests = 100;  // a process each: milliseconds

std::vector<std::string> urls;      // the list URL, then one per tip
std::vector<std::string> peerUrls;  // an even sample of urls
std::vector<std::string> toolUrls;  // a smaller one
std::size_t tipCount = 0;
const char* caFile = nullptr;  // KESTNET_TEST_CA_FILE, for the peers

std::size_t AppendReply(char* data, std::size_t size, std::size_t count,
                        void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One GET on handle into body, with the options the library sets.
bool Fetch(CURL* handle, const std::string& url, std::string& body) {
  body.clear();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendReply);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  if (caFile != nullptr) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile);
  return curl_easy_perform(handle) == CURLE_OK && body.size() > 2;
}

void Finish(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * tipCount);
  state.counters["tips"] = static_cast<double>(tipCount);
  state.counters["requests"] = static_cast<double>(urls.size());
}

// For the peers: the figures are per request of their sample.
void FinishPeer(benchmark::State& state,
                const std::vector<std::string>& sample) {
  state.SetItemsProcessed(state.iterations() * sample.size());
  state.counters["tips"] = static_cast<double>(tipCount);
  state.counters["requests"] = static_cast<double>(sample.size());
}

std::vector<std::string> EvenSample(const std::vector<std::string>& all,
                                    std::size_t most) {
  std::vector<std::string> sample;
  const std::size_t step = (all.size() + most - 1) / most;
  for (std::size_t i = 0; i < all.size(); i += step) sample.push_back(all[i]);
  return sample;
}

void BM_Sync_Kestnet(benchmark::State& state) {
  uint32_t count = 0;
  for (auto _ : state) {
    KestNetSynchronization();
    KestNetCleanup();
  }
  KestNetGetTidsA(nullptr, &count);
  if (count != tipCount) state.SkipWithError("the tips did not all arrive");
  Finish(state);
}

// The library's transport alone: KestServer::GetSyncData on each URL within one
// FetchSession, one request at a time (its handles, options, receive buffer,
// frame check and conversion), no tables and no file. Not a peer: it
// splits the library's figure in two.
void BM_Sync_KestnetFetchOnly(benchmark::State& state) {
  for (auto _ : state) {
    FetchSession session;
    for (const std::string& url : urls) {
      if (FetchLogged(url, &session).text.empty()) {
        state.SkipWithError("request failed");
      }
    }
  }
  Finish(state);
}

void BM_Sync_CurlNewHandle(benchmark::State& state) {
  std::string body;
  for (auto _ : state) {
    for (const std::string& url : peerUrls) {
      CURL* handle = curl_easy_init();
      if (!Fetch(handle, url, body)) state.SkipWithError("request failed");
      curl_easy_cleanup(handle);
    }
  }
  FinishPeer(state, peerUrls);
}

void BM_Sync_CurlReusedHandle(benchmark::State& state) {
  std::string body;
  for (auto _ : state) {
    CURL* handle = curl_easy_init();
    for (const std::string& url : peerUrls) {
      if (!Fetch(handle, url, body)) state.SkipWithError("request failed");
    }
    curl_easy_cleanup(handle);
  }
  FinishPeer(state, peerUrls);
}

void BM_Sync_CurlTool(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& url : toolUrls) {
      std::vector<std::string> command = {"curl", "-s", "-f", "-o",
                                          "/dev/null"};
      if (caFile != nullptr) {
        command.push_back("--cacert");
        command.push_back(caFile);
      }
      command.push_back(url);
      const int curl = tests::SpawnChild(command, "/dev/null", "/dev/null");
      if (curl == 0 || tests::WaitChild(curl) != 0) {
        state.SkipWithError("curl failed");
      }
    }
  }
  FinishPeer(state, toolUrls);
}

// The URLs of one synchronisation, from the library's own configuration
// and the server's current list. False when the server gives no list.
bool CollectUrls() {
  KestNetCleanup();  // makes the core object: kest.xml is read here
  KestNet* kestNet = KestNet::Instance();
  if (kestNet == nullptr) return false;
  const HostSettings& k = kestNet->Host();
  const std::string listUrl = k.url + "/" + k.pidObj +
                              "?pid=" + EscapeQueryValue(k.pidId) +
                              "&edtion=" + EscapeQueryValue(k.edition);
  std::vector<std::string> tids;
  ParseTidReply(FetchLogged(listUrl).text, tids);
  if (tids.empty()) return false;
  urls.push_back(listUrl);
  for (const std::string& tid : tids) {
    urls.push_back(k.url + "/" + k.tidObj + "?tid=" + EscapeQueryValue(tid));
  }
  tipCount = tids.size();
  peerUrls = EvenSample(urls, kPeerRequests);
  toolUrls = EvenSample(urls, kToolRequests);
  return true;
}

}  // namespace
}  // namespace kestnet::bench

int main(int argc, char** argv) {
  using namespace kestnet::bench;
  benchmark::Initialize(&argc, argv);
  std::string server = "server";
  bool withTool = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--server=", 9) == 0) {
      server = argv[i] + 9;
    } else if (std::strcmp(argv[i], "--no-curl-tool") == 0) {
      withTool = false;
    } else {
      std::fprintf(stderr, "sync_bench: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  // The library sets libcurl up at its first synchronisation; the URLs are
  // fetched before that.
  curl_global_init(CURL_GLOBAL_ALL);
  caFile = std::getenv("KESTNET_TEST_CA_FILE");
  if (!CollectUrls()) {
    std::fprintf(stderr,
                 "sync_bench: no tip list from the server of kest.xml\n");
    return 1;
  }
  // The warm-up: kest.xml holds every tip from here on.
  KestNetSynchronization();
  KestNetCleanup();

  const std::string suffix = "/" + server + "/" + std::to_string(tipCount);
  auto add = [&](const char* name, void (*function)(benchmark::State&)) {
    return benchmark::RegisterBenchmark((name + suffix).c_str(), function)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  add("BM_Sync_Kestnet", BM_Sync_Kestnet);
  add("BM_Sync_KestnetFetchOnly", BM_Sync_KestnetFetchOnly);
  add("BM_Sync_CurlNewHandle", BM_Sync_CurlNewHandle);
  add("BM_Sync_CurlReusedHandle", BM_Sync_CurlReusedHandle);
  if (withTool) add("BM_Sync_CurlTool", BM_Sync_CurlTool);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
