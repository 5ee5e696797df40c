// StaticSiteProcess on POSIX: static_site.py serve as a child process in a
// temporary folder, SIGTERM to stop it (it stops nginx).
#include <stdlib.h>

#include <fstream>

#include "support/child_process.h"
#include "support/static_site_process.h"
#include "sync/fetch_session.h"
#include "sync/sync_seams.h"

namespace kestnet::tests {

namespace {

// At most 30 s for the certificates, the publishing and nginx; 60 s for a
// publish.
constexpr int kStartSeconds = 30;
constexpr int kPublishSeconds = 60;

std::string Helper() {
  return std::string(KESTNET_SOURCE_DIR) + "/tests/support/static_site.py";
}

}  // namespace

// A second call replaces the running site, since Stop comes first. True means that the child has
// reported a port above 0; any other outcome ends in Stop, so a failed start keeps no port.
bool StaticSiteProcess::Start(const std::string& catalogueJson,
                              Transport transportWanted) {
  Stop();
  folder = MakeChildFolder("kestnet-site-");
  if (folder.empty()) {
    return false;
  }
  transport = transportWanted;
  const std::string portFile = folder + "/port";
  // The unnamed stream closes at the end of this statement, so the catalogue is completely written
  // before the child that reads it starts.
  std::ofstream(folder + "/catalogue.json", std::ios::binary) << catalogueJson;
  std::vector<std::string> arguments = {"python3",
                                        Helper(),
                                        "serve",
                                        "--folder",
                                        folder + "/site",
                                        "--catalogue",
                                        folder + "/catalogue.json",
                                        "--port-file",
                                        portFile};
  // The options build on each other: Http adds none, Https adds --tls, and Https2 adds both --tls
  // and --http2.
  if (transport != Transport::Http) {
    arguments.push_back("--tls");
  }
  if (transport == Transport::Https2) {
    arguments.push_back("--http2");
  }
  processId = SpawnChild(arguments, folder + "/output.txt");
  port = WaitForPortFile(processId, portFile, kStartSeconds);
  if (port > 0) {
    return true;
  }
  Stop();
  return false;
}

// Runs a second, short-lived helper on the same site folder while the serving child and its port
// stay as they are. True only when that helper exits with 0 within kPublishSeconds.
bool StaticSiteProcess::Republish(const std::string& catalogueJson) {
  if (processId == 0) {
    return false;
  }
  std::ofstream(folder + "/next.json", std::ios::binary) << catalogueJson;
  const int child =
      SpawnChild({"python3", Helper(), "publish", "--folder", folder + "/site",
                  "--catalogue", folder + "/next.json"},
                 folder + "/publish.txt");
  return child > 0 && WaitChild(child, kPublishSeconds) == 0;
}

// An empty result can mean no requests, no running site or a failed helper; the caller cannot tell
// these apart.
std::vector<std::string> StaticSiteProcess::Requests() const {
  std::vector<std::string> lines;
  if (processId == 0 || port == 0) {
    return lines;
  }
  const std::string listing = folder + "/requests.txt";
  const int child = SpawnChild(
      {"python3", Helper(), "requests", "--folder", folder + "/site"}, listing);
  // The listing is the helper's output, so it is read only after the helper has ended.
  if (child <= 0 || WaitChild(child, kPublishSeconds) != 0) {
    return lines;
  }
  std::ifstream in(listing, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

void StaticSiteProcess::Stop() {
  StopChildAndRemoveFolder(processId, folder);
  // With port at 0, CaFile and Requests return empty results, although transport keeps its last
  // value.
  port = 0;
}

std::string StaticSiteProcess::CaFile() const {
  return port > 0 && transport != Transport::Http ? folder + "/site/tls/ca.pem"
                                                  : "";
}

void SetTestCaFileForChildren(const std::string& path) {
  // An empty path removes the variable instead of setting it to an empty text.
  if (path.empty()) {
    unsetenv(kTestCaFileVariable);
  } else {
    setenv(kTestCaFileVariable, path.c_str(), 1);
  }
}

}  // namespace kestnet::tests
