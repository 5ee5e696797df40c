// A host that loads libkestnet.so at run time (dlopen) and unloads it, for
// unload_test_posix.cpp. Its own getaddrinfo stands in for a name lookup
// that lasts: the library's resolver thread (libcurl's) calls it, and for
// kSlowName it holds the caller until the host releases it, then answers
// 127.0.0.1. No query leaves the machine.
//
//   unload_host_posix during-run LIBRARY  dlopen, sync, dlclose while the
//                                         lookup is held, release it, and
//                                         live until the run saved kest.xml
//   unload_host_posix exit-during-run LIBRARY
//                                         dlopen, sync, and return from main
//                                         while the lookup is held
//   unload_host_posix cycles LIBRARY N    N rounds of dlopen, sync, clean-up
//                                         and dlclose; prints the open file
//                                         descriptors after the first round
//                                         and after the last
#include <dirent.h>
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "kestnet.h"

namespace {

const char kSlowName[] = "kestnet-slow-lookup.test";

std::atomic<bool> lookupEntered{false};
std::atomic<bool> lookupReleased{false};

using GetAddrInfo = int (*)(const char*, const char*, const struct addrinfo*,
                            struct addrinfo**);

GetAddrInfo RealGetAddrInfo() {
  static const GetAddrInfo real =
      reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real;
}

using Function = int32_t(KESTNET_CALL*)();
using GetTids = int32_t(KESTNET_CALL*)(char*, uint32_t*);

struct Library {
  void* handle = nullptr;
  Function synchronization = nullptr;
  Function cleanup = nullptr;
  GetTids getTids = nullptr;
};

bool Open(const char* path, Library& library) {
  library.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library.handle == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return false;
  }
  library.synchronization = reinterpret_cast<Function>(
      dlsym(library.handle, "KestNetSynchronization"));
  library.cleanup =
      reinterpret_cast<Function>(dlsym(library.handle, "KestNetCleanup"));
  library.getTids =
      reinterpret_cast<GetTids>(dlsym(library.handle, "KestNetGetTidsA"));
  return library.synchronization != nullptr && library.cleanup != nullptr &&
         library.getTids != nullptr;
}

// Waits at most seconds for done(); false when it did not come.
template <typename Done>
bool WaitFor(int seconds, Done done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string Folder(const char* program) {
  const std::string path = program;
  return path.substr(0, path.rfind('/') + 1);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

int OpenDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (readdir(folder) != nullptr) ++count;
  closedir(folder);
  return count;
}

int DuringRun(const char* program, const char* path) {
  Library library;
  if (!Open(path, library)) return 2;
  library.synchronization();
  if (!WaitFor(20, [] { return lookupEntered.load(); })) {
    std::fprintf(stderr, "the run never looked the name up\n");
    return 2;
  }
  dlclose(library.handle);
  std::printf("unloaded\n");
  std::fflush(stdout);
  lookupReleased = true;
  // The run goes on in the background: it gets its tips and saves them.
  const std::string config = Folder(program) + "kest.xml";
  if (!WaitFor(30, [&] {
        return ReadFile(config).find("Fresh") != std::string::npos;
      })) {
    std::fprintf(stderr, "the run did not save its tips\n");
    return 2;
  }
  std::printf("lived past the run\n");
  return 0;
}

int ExitDuringRun(const char* path) {
  Library library;
  if (!Open(path, library)) return 2;
  library.synchronization();
  if (!WaitFor(20, [] { return lookupEntered.load(); })) return 2;
  std::printf("exiting\n");
  std::fflush(stdout);
  return 0;  // the lookup is still held: the library's end waits for it
}

int Cycles(const char* path, int rounds) {
  int afterFirst = -1;
  for (int i = 0; i < rounds; ++i) {
    Library library;
    if (!Open(path, library)) return 2;
    library.synchronization();
    uint32_t count = 0;
    library.getTids(nullptr, &count);
    library.cleanup();
    dlclose(library.handle);
    if (i == 0) afterFirst = OpenDescriptors();
  }
  std::printf("descriptors after the first round %d, after the last %d\n",
              afterFirst, OpenDescriptors());
  return 0;
}

}  // namespace

// The host's own getaddrinfo, found first by every library of the process
// (the program exports it, against the build's hidden default).
extern "C" __attribute__((visibility("default"))) int getaddrinfo(
    const char* node, const char* service, const struct addrinfo* hints,
    struct addrinfo** result) {
  if (node != nullptr && std::strcmp(node, kSlowName) == 0) {
    lookupEntered = true;
    // Bounded, so that no process outlives its test for long.
    WaitFor(60, [] { return lookupReleased.load(); });
    node = "127.0.0.1";
  }
  return RealGetAddrInfo()(node, service, hints, result);
}

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "during-run") return DuringRun(argv[0], argv[2]);
  if (mode == "exit-during-run") return ExitDuringRun(argv[2]);
  if (mode == "cycles" && argc > 3) return Cycles(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: %s during-run|exit-during-run|cycles LIBRARY [N]\n",
               argv[0]);
  return 2;
}
