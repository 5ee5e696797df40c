// Running another program and waiting for it, for the bench that compares
// the library with the curl tool. run_process_posix.cpp is the only bench
// code that knows the operating system.
#ifndef KESTNET_BENCH_RUN_PROCESS_H
#define KESTNET_BENCH_RUN_PROCESS_H

#include <string>
#include <vector>

namespace kestnet::bench {

// Runs arguments[0] (looked up on PATH) with the arguments, its output and
// errors going nowhere, and waits for it. Returns its exit status; -1 when
// it cannot be started or did not exit normally.
int RunProcess(const std::vector<std::string>& arguments);

}  // namespace kestnet::bench

#endif  // KESTNET_BENCH_RUN_PROCESS_H
