// Programs that tests and benchmarks start: one launcher.
//
// RunProcess runs a program to its end, or to its time limit, with its
// output captured: the end-to-end tests run the host program with it, on
// both builds. SpawnChild and the functions after it keep a helper (a tip
// server, nginx's supervisor, the curl tool) running beside a test or a
// benchmark; they exist on POSIX only, because under Wine the helpers run
// on the build machine, started by tip_server_broker.py.
//
// child_process_posix.cpp holds the POSIX launcher, child_process_win32.cpp
// the Windows one (RunProcess).
#ifndef KESTNET_TESTS_SUPPORT_CHILD_PROCESS_H
#define KESTNET_TESTS_SUPPORT_CHILD_PROCESS_H

#include <chrono>
#include <string>
#include <vector>

namespace kestnet::tests {

struct ProcessResult {
  bool started = false;   // false when the pipes for its output failed
  bool timedOut = false;  // it was killed at the time limit
  int exitCode = -1;      // its exit status; -1 when killed or not started
  // All it wrote to stdout and stderr; on Windows with CR LF read as "\n",
  // as a text-mode reader does.
  std::string output;
  std::string errors;
};

// Runs program (a full path; also its argv[0]) with arguments in the folder
// workingFolder ("" for the current one), stdin empty and the environment
// of this process, and captures stdout and stderr. A program still running
// after timeLimit is killed (SIGKILL on POSIX, TerminateProcess on Windows)
// and reported as timedOut. A program that cannot be started (no such file
// or folder, not executable) gives exit code 127.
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

// --- POSIX only ---------------------------------------------------------

// Starts arguments[0], a path or a name found on PATH, with stdin empty,
// stdout into the file outputPath and stderr into errorPath (each made or
// emptied; "" leaves this process's own, "/dev/null" drops it). Its process
// id, or 0 when it could not be started.
int SpawnChild(std::vector<std::string> arguments,
               const std::string& outputPath,
               const std::string& errorPath = "");

// True once the child has ended (it is reaped then).
bool ChildEnded(int processId);

// Waits at most seconds for the child to end; its exit status, or -1 when
// it did not end in time (it is killed then) or ended by a signal.
int WaitChild(int processId, int seconds);

// Waits for the child to end, however long it takes; its exit status, or -1
// when it ended by a signal or cannot be waited for.
int WaitChild(int processId);

// SIGTERM, at most 10 s for it to end, then SIGKILL; reaps it.
void StopChild(int processId);

// A fresh folder /tmp/<prefix>XXXXXX that other users may enter (nginx's
// workers read from it when the test runs as root); "" when it cannot be
// made.
std::string MakeChildFolder(const std::string& prefix);

// Waits at most seconds for the child to write a port number into
// portFile; the port, or 0 when it did not (processId is 0 then if the
// child ended).
int WaitForPortFile(int& processId, const std::string& portFile, int seconds);

// Stops the child (when processId is not 0) and removes its folder (when
// folder is not ""); both are cleared.
void StopChildAndRemoveFolder(int& processId, std::string& folder);

}  // namespace kestnet::tests

#endif  // KESTNET_TESTS_SUPPORT_CHILD_PROCESS_H
