// TipServerProcess on POSIX: a child process, a temporary folder, SIGTERM.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/child_process_posix.h"
#include "support/tip_server_process.h"

namespace kestnet::tests {

namespace {

// At most 15 s for the server to come up (a loaded machine starts Python
// slowly), in polls of 20 ms.
constexpr int kPollMicroseconds = 20000;
constexpr int kStartPolls = 750;

}  // namespace

bool TipServerProcess::Start(const std::string& scriptJson,
                             const std::string& tipsJson) {
  Stop();
  char pattern[] = "/tmp/kestnet-tipserver-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return false;
  }
  folder = pattern;
  const std::string portFile = folder + "/port";
  std::vector<std::string> arguments = {
      "python3",
      std::string(KESTNET_SOURCE_DIR) + "/tools/tipserver/tipserver.py",
      "--port-file",
      portFile,
      "--request-log",
      folder + "/requests.log"};
  if (!tipsJson.empty()) {
    std::ofstream(folder + "/tips.json", std::ios::binary) << tipsJson;
    arguments.push_back("--tips");
    arguments.push_back(folder + "/tips.json");
  }
  if (!scriptJson.empty()) {
    arguments.push_back("--script-json");
    arguments.push_back(scriptJson);
  }
  processId = SpawnChild(arguments, folder + "/stdout.txt");
  if (processId == 0) {
    Stop();
    return false;
  }

  for (int poll = 0; poll < kStartPolls; ++poll) {
    std::ifstream in(portFile);
    if (in >> port && port > 0) {
      return true;
    }
    if (ChildEnded(processId)) {
      processId = 0;
      break;
    }
    usleep(kPollMicroseconds);
  }
  Stop();
  return false;
}

void TipServerProcess::Stop() {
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

std::string TipServerProcess::BaseUrl() const {
  return port > 0 ? "http://127.0.0.1:" + std::to_string(port) : "";
}

std::vector<std::string> TipServerProcess::RequestLog() const {
  std::vector<std::string> targets;
  if (folder.empty()) {
    return targets;
  }
  std::ifstream in(folder + "/requests.log");
  for (std::string line; std::getline(in, line);) {
    targets.push_back(line);
  }
  return targets;
}

}  // namespace kestnet::tests
