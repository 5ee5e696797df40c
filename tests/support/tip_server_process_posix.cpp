// TipServerProcess on POSIX: posix_spawnp, a temporary folder, SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/tip_server_process.h"

extern char** environ;

namespace kestnet::tests {

namespace {

// Bounds of the waits for the child: polls of 20 ms, at most 15 s to come
// up (a loaded machine starts Python slowly) and 10 s to go.
constexpr int kPollMicroseconds = 20000;
constexpr int kStartPolls = 750;
constexpr int kStopPolls = 500;

// True when the child has ended (and is reaped).
bool Reaped(int processId) {
  int status = 0;
  return waitpid(processId, &status, WNOHANG) == processId;
}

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
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                   (folder + "/stdout.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  const int failed =
      posix_spawnp(&child, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    Stop();
    return false;
  }
  processId = child;

  for (int poll = 0; poll < kStartPolls; ++poll) {
    std::ifstream in(portFile);
    if (in >> port && port > 0) {
      return true;
    }
    if (Reaped(processId)) {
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
    kill(processId, SIGTERM);
    bool ended = false;
    for (int poll = 0; poll < kStopPolls && !ended; ++poll) {
      ended = Reaped(processId);
      if (!ended) {
        usleep(kPollMicroseconds);
      }
    }
    if (!ended) {
      kill(processId, SIGKILL);
      waitpid(processId, nullptr, 0);
    }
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
