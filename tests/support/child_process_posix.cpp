// Helper processes on POSIX: posix_spawnp, polls of 20 ms, SIGTERM.
#include "support/child_process_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

extern char** environ;

namespace kestnet::tests {

namespace {

constexpr int kPollMicroseconds = 20000;
constexpr int kPollsPerSecond = 50;
constexpr int kStopSeconds = 10;

}  // namespace

int SpawnChild(std::vector<std::string> arguments,
               const std::string& outputPath) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  const int failed =
      posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? child : 0;
}

bool ChildEnded(int processId) {
  int status = 0;
  return waitpid(processId, &status, WNOHANG) == processId;
}

int WaitChild(int processId, int seconds) {
  for (int poll = 0; poll < seconds * kPollsPerSecond; ++poll) {
    int status = 0;
    if (waitpid(processId, &status, WNOHANG) == processId) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(kPollMicroseconds);
  }
  kill(processId, SIGKILL);
  waitpid(processId, nullptr, 0);
  return -1;
}

void StopChild(int processId) {
  kill(processId, SIGTERM);
  for (int poll = 0; poll < kStopSeconds * kPollsPerSecond; ++poll) {
    if (ChildEnded(processId)) return;
    usleep(kPollMicroseconds);
  }
  kill(processId, SIGKILL);
  waitpid(processId, nullptr, 0);
}

std::string MakeChildFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    return "";
  }
  std::error_code ignored;
  std::filesystem::permissions(pattern, std::filesystem::perms(0755), ignored);
  return pattern;
}

int WaitForPortFile(int& processId, const std::string& portFile, int seconds) {
  for (int poll = 0; processId > 0 && poll < seconds * kPollsPerSecond;
       ++poll) {
    std::ifstream in(portFile);
    int port = 0;
    if (in >> port && port > 0) {
      return port;
    }
    if (ChildEnded(processId)) {
      processId = 0;
    }
    usleep(kPollMicroseconds);
  }
  return 0;
}

void StopChildAndRemoveFolder(int& processId, std::string& folder) {
  if (processId > 0) {
    StopChild(processId);
    processId = 0;
  }
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    folder.clear();
  }
}

}  // namespace kestnet::tests
