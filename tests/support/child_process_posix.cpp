// The launcher on POSIX: posix_spawnp with stdin on /dev/null and the
// environment of this process. RunProcess drains two pipes with poll and
// sends SIGKILL at the time limit; a helper gets SIGTERM, then SIGKILL.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/child_process.h"

extern char** environ;

namespace kestnet::tests {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait with a deadline looks at the child, and at a port file.
constexpr auto kReapStep = std::chrono::milliseconds(5);
constexpr auto kPortFileStep = std::chrono::milliseconds(20);
constexpr int kStopSeconds = 10;

// Where one output stream of a child goes: a descriptor of ours (fd >= 0),
// a file the child opens (path not ""), or this process's own stream.
struct Stream {
  int fd = -1;
  std::string path;
};

bool AddStream(posix_spawn_file_actions_t& actions, int target,
               const Stream& stream) {
  if (stream.fd >= 0) {
    return posix_spawn_file_actions_adddup2(&actions, stream.fd, target) == 0;
  }
  if (!stream.path.empty()) {
    return posix_spawn_file_actions_addopen(
               &actions, target, stream.path.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC, 0644) == 0;
  }
  return true;
}

// Starts arguments[0] (a path, or a name found on PATH) in folder ("" for
// the current one). Its process id, or 0 when it could not be started: glibc
// reports a failed chdir or exec here, with no child left behind.
pid_t Spawn(std::vector<std::string> arguments, const std::string& folder,
            const Stream& out, const Stream& err) {
  if (arguments.empty()) return 0;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return 0;
  bool ready = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                                "/dev/null", O_RDONLY, 0) == 0;
  ready = ready && AddStream(actions, STDOUT_FILENO, out);
  ready = ready && AddStream(actions, STDERR_FILENO, err);
  ready = ready && (folder.empty() || posix_spawn_file_actions_addchdir_np(
                                          &actions, folder.c_str()) == 0);
  pid_t child = 0;
  const bool started = ready && posix_spawnp(&child, argv[0], &actions, nullptr,
                                             argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started ? child : 0;
}

// Waits for the child to end: without a deadline as long as it takes, with
// one until then, when it is killed with SIGKILL and killed is set. Its wait
// status; none when it cannot be waited for.
std::optional<int> Reap(pid_t child, std::optional<Clock::time_point> deadline,
                        bool& killed) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, deadline ? WNOHANG : 0);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (deadline && Clock::now() >= *deadline) {
      killed = true;
      kill(child, SIGKILL);
      deadline.reset();  // what is left is to reap it
      continue;
    }
    if (deadline) std::this_thread::sleep_for(kReapStep);
  }
}

// The exit status of a child that ended by itself; -1 otherwise.
int ExitCode(std::optional<int> status, bool killed) {
  return !killed && status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what the two pipes bring until both are closed or the deadline
// passes; false at the deadline.
bool Drain(int& outFd, int& errFd, ProcessResult& result,
           Clock::time_point deadline) {
  char buffer[4096];
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    const int wait = MillisecondsUntil(deadline);
    if (wait == 0) return false;
    const int ready = poll(fds, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    int* ends[2] = {&outFd, &errFd};
    std::string* sinks[2] = {&result.output, &result.errors};
    for (int i = 0; i < 2; ++i) {
      if (*ends[i] < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(*ends[i], buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        CloseIfOpen(*ends[i]);
      }
    }
  }
  return true;
}

}  // namespace

ProcessResult RunProcess(const std::string& program,
                         const std::vector<std::string>& arguments,
                         const std::string& workingFolder,
                         std::chrono::milliseconds timeLimit) {
  ProcessResult result;
  // Close-on-exec, so that a child another thread starts meanwhile does not
  // hold these pipes open; the child's own copies are made by dup2.
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    CloseIfOpen(outPipe[0]);
    CloseIfOpen(outPipe[1]);
    return result;
  }
  std::vector<std::string> command = {program};
  command.insert(command.end(), arguments.begin(), arguments.end());

  const Clock::time_point deadline = Clock::now() + timeLimit;
  const pid_t child = Spawn(std::move(command), workingFolder,
                            Stream{outPipe[1], ""}, Stream{errPipe[1], ""});
  CloseIfOpen(outPipe[1]);
  CloseIfOpen(errPipe[1]);
  result.started = true;
  if (child == 0) {
    CloseIfOpen(outPipe[0]);
    CloseIfOpen(errPipe[0]);
    result.exitCode = 127;  // as a shell reports a program it cannot run
    return result;
  }
  if (!Drain(outPipe[0], errPipe[0], result, deadline)) {
    result.timedOut = true;
    kill(child, SIGKILL);
  }
  CloseIfOpen(outPipe[0]);
  CloseIfOpen(errPipe[0]);
  const std::optional<int> status = Reap(child, deadline, result.timedOut);
  result.exitCode = ExitCode(status, result.timedOut);
  return result;
}

int SpawnChild(std::vector<std::string> arguments,
               const std::string& outputPath, const std::string& errorPath) {
  return Spawn(std::move(arguments), "", Stream{-1, outputPath},
               Stream{-1, errorPath});
}

bool ChildEnded(int processId) {
  int status = 0;
  return waitpid(processId, &status, WNOHANG) == processId;
}

int WaitChild(int processId, int seconds) {
  bool killed = false;
  const std::optional<int> status =
      Reap(processId, Clock::now() + std::chrono::seconds(seconds), killed);
  return ExitCode(status, killed);
}

int WaitChild(int processId) {
  bool killed = false;
  return ExitCode(Reap(processId, std::nullopt, killed), killed);
}

void StopChild(int processId) {
  kill(processId, SIGTERM);
  bool killed = false;
  Reap(processId, Clock::now() + std::chrono::seconds(kStopSeconds), killed);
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
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(seconds);
  while (processId > 0 && Clock::now() < deadline) {
    std::ifstream in(portFile);
    int port = 0;
    if (in >> port && port > 0) {
      return port;
    }
    if (ChildEnded(processId)) {
      processId = 0;
    }
    std::this_thread::sleep_for(kPortFileStep);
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
