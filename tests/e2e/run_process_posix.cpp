// RunProcess on POSIX: fork and exec, two pipes drained with poll, SIGKILL
// at the time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "e2e/run_process.h"

namespace kestnet::tests {

namespace {

using Clock = std::chrono::steady_clock;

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

// Waits for the child to end, killing it at the deadline; its wait status.
int Reap(pid_t child, Clock::time_point deadline, bool& timedOut) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      timedOut = true;
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

ProcessResult RunProcess(const std::string& program,
                         const std::vector<std::string>& arguments,
                         const std::string& workingFolder,
                         std::chrono::milliseconds timeLimit) {
  ProcessResult result;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    CloseIfOpen(outPipe[0]);
    CloseIfOpen(outPipe[1]);
    return result;
  }
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a child of a threaded process are made.
  std::vector<std::string> texts = {program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const char* folder = workingFolder.c_str();

  const Clock::time_point deadline =
      Clock::now() + timeLimit;
  const pid_t child = fork();
  if (child == 0) {
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0 ||
        dup2(outPipe[1], STDOUT_FILENO) < 0 ||
        dup2(errPipe[1], STDERR_FILENO) < 0 ||
        (folder[0] != '\0' && chdir(folder) != 0)) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  CloseIfOpen(outPipe[1]);
  CloseIfOpen(errPipe[1]);
  if (child < 0) {
    CloseIfOpen(outPipe[0]);
    CloseIfOpen(errPipe[0]);
    return result;
  }
  result.started = true;
  if (!Drain(outPipe[0], errPipe[0], result, deadline)) {
    result.timedOut = true;
    kill(child, SIGKILL);
  }
  CloseIfOpen(outPipe[0]);
  CloseIfOpen(errPipe[0]);
  const int status = Reap(child, deadline, result.timedOut);
  if (!result.timedOut && status >= 0 && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace kestnet::tests
