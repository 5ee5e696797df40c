// Helper processes of a POSIX test program (a tip server, nginx's
// supervisor): started with posix_spawnp and always stopped by the test.
#ifndef KESTNET_TESTS_SUPPORT_CHILD_PROCESS_POSIX_H
#define KESTNET_TESTS_SUPPORT_CHILD_PROCESS_POSIX_H

#include <string>
#include <vector>

namespace kestnet::tests {

// Starts arguments[0], found on PATH, with its stdout into outputPath; its
// process id, or 0 when it could not be started.
int SpawnChild(std::vector<std::string> arguments,
               const std::string& outputPath);

// True once the child has ended (it is reaped then).
bool ChildEnded(int processId);

// Waits at most seconds for the child to end; its exit status, or -1 when
// it did not end in time (it is killed then) or ended by a signal.
int WaitChild(int processId, int seconds);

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

#endif  // KESTNET_TESTS_SUPPORT_CHILD_PROCESS_POSIX_H
