// StaticSiteProcess on POSIX: static_site.py serve as a child process in a
// temporary folder, SIGTERM to stop it (it stops nginx).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/child_process_posix.h"
#include "support/static_site_process.h"
#include "sync/kest_server.h"

namespace kestnet::tests {

namespace {

// At most 30 s for the certificates, the publishing and nginx, in polls of
// 20 ms; 60 s for a publish.
constexpr int kPollMicroseconds = 20000;
constexpr int kStartPolls = 1500;
constexpr int kPublishSeconds = 60;

std::string Helper() {
  return std::string(KESTNET_SOURCE_DIR) + "/tests/support/static_site.py";
}

}  // namespace

bool StaticSiteProcess::Start(const std::string& catalogueJson,
                              Transport transportWanted) {
  Stop();
  char pattern[] = "/tmp/kestnet-site-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return false;
  }
  folder = pattern;
  // nginx's workers run as another user when the test runs as root.
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  transport = transportWanted;
  const std::string portFile = folder + "/port";
  std::ofstream(folder + "/catalogue.json", std::ios::binary) << catalogueJson;
  std::vector<std::string> arguments = {
      "python3",   Helper(), "serve", "--folder", folder + "/site",
      "--catalogue", folder + "/catalogue.json", "--port-file", portFile};
  if (transport == Transport::Https) {
    arguments.push_back("--tls");
  }
  processId = SpawnChild(arguments, folder + "/output.txt");
  for (int poll = 0; processId > 0 && poll < kStartPolls; ++poll) {
    std::ifstream in(portFile);
    if (in >> port && port > 0) {
      return true;
    }
    if (ChildEnded(processId)) {
      processId = 0;
    }
    usleep(kPollMicroseconds);
  }
  Stop();
  return false;
}

bool StaticSiteProcess::Republish(const std::string& catalogueJson) {
  if (processId == 0) {
    return false;
  }
  std::ofstream(folder + "/next.json", std::ios::binary) << catalogueJson;
  const int child = SpawnChild({"python3", Helper(), "publish", "--folder",
                                folder + "/site", "--catalogue",
                                folder + "/next.json"},
                               folder + "/publish.txt");
  return child > 0 && WaitChild(child, kPublishSeconds) == 0;
}

void StaticSiteProcess::Stop() {
  if (processId > 0) {
    StopChild(processId);
    processId = 0;
  }
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    folder.clear();
  }
  port = 0;
}

std::string StaticSiteProcess::CaFile() const {
  return port > 0 && transport == Transport::Https ? folder + "/site/tls/ca.pem"
                                                   : "";
}

void SetTestCaFileForChildren(const std::string& path) {
  if (path.empty()) {
    unsetenv(detail::kTestCaFileVariable);
  } else {
    setenv(detail::kTestCaFileVariable, path.c_str(), 1);
  }
}

}  // namespace kestnet::tests
