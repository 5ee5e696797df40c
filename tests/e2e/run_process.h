// Running a program as a child process for an end-to-end test, with its
// output captured and a bound on how long it may run.
//
// The only e2e code that knows the operating system: run_process_posix.cpp
// holds the POSIX variant, run_process_win32.cpp the Windows one.
#ifndef KESTNET_TESTS_E2E_RUN_PROCESS_H
#define KESTNET_TESTS_E2E_RUN_PROCESS_H

#include <chrono>
#include <string>
#include <vector>

namespace kestnet::tests {

struct ProcessResult {
  bool started = false;   // false when no child process could be made
  bool timedOut = false;  // it was killed at the time limit
  int exitCode = -1;      // its exit status; -1 when killed or not started
  // All it wrote to stdout and stderr; on Windows with CR LF read as "\n",
  // as a text-mode reader does.
  std::string output;
  std::string errors;
};

// Runs program (a full path; also its argv[0]) with arguments in the folder
// workingFolder, stdin empty, and captures stdout and stderr. A program
// still running after timeLimit is killed (SIGKILL on POSIX,
// TerminateProcess on Windows) and reported as timedOut. A program that
// cannot be executed gives exit code 127.
ProcessResult RunProcess(const std::string& program,
                         const std::vector<std::string>& arguments,
                         const std::string& workingFolder,
                         std::chrono::milliseconds timeLimit);

inline ProcessResult RunProcess(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::string& workingFolder,
                                int timeLimitSeconds) {
  return RunProcess(program, arguments, workingFolder,
                    std::chrono::seconds(timeLimitSeconds));
}

}  // namespace kestnet::tests

#endif  // KESTNET_TESTS_E2E_RUN_PROCESS_H
