// kesthost: a small host program. It loads the library beside it at run
// time, like a real host, and shows the tips through the six exports.
//
//   kesthost [list] [--keywords 1,2,1A]   tip ids (ANSI and UTF-16), fields
//   kesthost sync [--times N]             tips, N synchronisations asked for
//                                         back to back (those asked during
//                                         a run come to one run after it),
//                                         KestNetCleanup, tips
//   kesthost sync --rounds N              tips, N rounds of a
//                                         synchronisation and
//                                         KestNetCleanup, tips
//   kesthost stress THREADS SYNCS [CALLS] THREADS host threads call the
//                                         exports while SYNCS run (at least
//                                         CALLS calls, spread over the SYNCS)
//   kesthost get TID KEYWORD              one value's raw ANSI bytes
//   kesthost number                       the tips, then 3.5 as printf
//                                         writes it in the host's locale
//   kesthost logstorm CALLS EVERY [GOFILE]
//                                         CALLS lists of the ANSI tip ids
//                                         (each tip id of 50 characters or
//                                         more logs a record), made once
//                                         GOFILE exists, with a
//                                         KestNetCleanup after every EVERY
//   kesthost exit-during-sync MS          starts a synchronisation and a
//                                         host thread that calls the exports
//                                         without end, then returns from main
//                                         after MS ms, without KestNetCleanup
//   kesthost unload-during-sync MS        starts a synchronisation, unloads
//                                         the library after MS ms, without
//                                         KestNetCleanup, and lives on a
//                                         little before it returns
//   kesthost log-after-cleanup            KestNetCleanup, then the ANSI tip
//                                         ids (each of 50 characters or more
//                                         logs a record), and returns
//   kesthost reload N                     N times: unloads the library,
//                                         loads it again and lists the tips;
//                                         then how many times it stayed in
//                                         the process and came back the same
//   kesthost cleanup                      only KestNetCleanup
//
// Keyword ids are hexadecimal. Without --keywords they are read from the
// KEYWORD elements of the kest.xml beside the program.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestnet.h"
#include "library_loader.h"
#include "platform/utf8_encode.h"

namespace {

using SyncFn = int32_t(KESTNET_CALL*)(void);
using GetTidsAFn = int32_t(KESTNET_CALL*)(char*, uint32_t*);
using GetTidsWFn = int32_t(KESTNET_CALL*)(KestNetWChar*, uint32_t*);
using GetAFn = int32_t(KESTNET_CALL*)(const char*, uint32_t, char*, uint32_t*);
using GetWFn = int32_t(KESTNET_CALL*)(const KestNetWChar*, uint32_t,
                                      KestNetWChar*, uint32_t*);
using CleanupFn = int32_t(KESTNET_CALL*)(void);

struct Exports {
  SyncFn synchronization;
  GetTidsAFn getTidsA;
  GetTidsWFn getTidsW;
  GetAFn getA;
  GetWFn getW;
  CleanupFn cleanup;
};

template <typename Fn>
bool Bind(Fn& target, const char* name) {
  target = reinterpret_cast<Fn>(FindKestNetFunction(name));
  if (target == nullptr) std::fprintf(stderr, "kesthost: no export %s\n", name);
  return target != nullptr;
}

bool BindAll(Exports& e) {
  bool ok = Bind(e.synchronization, "KestNetSynchronization");
  ok = Bind(e.getTidsA, "KestNetGetTidsA") && ok;
  ok = Bind(e.getTidsW, "KestNetGetTidsW") && ok;
  ok = Bind(e.getA, "KestNetGetA") && ok;
  ok = Bind(e.getW, "KestNetGetW") && ok;
  return Bind(e.cleanup, "KestNetCleanup") && ok;
}

// UTF-16 to UTF-8, for the terminal.
std::string ToUtf8(const KestNetWChar* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  std::string out;
  kestnet::platform::AppendUtf8(text, length, out);
  return out;
}

// The keyword ids a host would know; read from kest.xml when not given.
std::vector<uint32_t> KeywordIds(const std::string& given) {
  std::vector<uint32_t> ids;
  std::string list = given;
  if (list.empty()) {
    const std::string xml = ReadBesideProgram("kest.xml");
    for (std::size_t at = xml.find("<KEYWORD "); at != std::string::npos;
         at = xml.find("<KEYWORD ", at + 1)) {
      const std::size_t end = xml.find('>', at);
      const std::size_t id = xml.find(" id=\"", at);
      if (id == std::string::npos || id > end) continue;
      list += xml.substr(id + 5, xml.find('"', id + 5) - id - 5) + ",";
    }
  }
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (!item.empty()) ids.push_back(std::strtoul(item.c_str(), nullptr, 16));
  }
  return ids;
}

// How often a list is asked for again when a synchronisation published a
// longer one between the size query and the fetch.
constexpr int kListAttempts = 100;

// The slots of the tip list: a size query, then the fetch into a buffer of
// that size. A table published in between may be longer; the export then
// writes nothing and reports the new count, and the host asks again.
template <typename Unit, typename GetTids>
std::vector<Unit> TidSlots(GetTids getTids, uint32_t& count) {
  for (int attempt = 0; attempt < kListAttempts; ++attempt) {
    count = 0;
    getTids(nullptr, &count);
    const uint32_t capacity = count;
    std::vector<Unit> slots(
        static_cast<std::size_t>(capacity) * KESTNET_TID_SLOT + 1, Unit{0});
    getTids(slots.data(), &count);
    if (count <= capacity) return slots;
  }
  count = 0;
  return {};
}

std::vector<std::string> TidsA(const Exports& e) {
  uint32_t count = 0;
  const std::vector<char> slots = TidSlots<char>(e.getTidsA, count);
  std::vector<std::string> tids;
  for (uint32_t i = 0; i < count; ++i) {
    tids.emplace_back(slots.data() + i * KESTNET_TID_SLOT);
  }
  return tids;
}

std::vector<std::vector<KestNetWChar>> TidsW(const Exports& e) {
  uint32_t count = 0;
  const std::vector<KestNetWChar> slots =
      TidSlots<KestNetWChar>(e.getTidsW, count);
  std::vector<std::vector<KestNetWChar>> tids;
  for (uint32_t i = 0; i < count; ++i) {
    const KestNetWChar* slot = slots.data() + i * KESTNET_TID_SLOT;
    std::size_t n = 0;
    while (slot[n] != 0) ++n;
    tids.emplace_back(slot, slot + n + 1);
  }
  return tids;
}

std::string ValueW(const Exports& e, const KestNetWChar* tid, uint32_t id) {
  uint32_t length = 0;
  e.getW(tid, id, nullptr, &length);
  std::vector<KestNetWChar> value(length + 1, 0);
  e.getW(tid, id, value.data(), &length);
  return ToUtf8(value.data());
}

void ShowTips(const Exports& e, const std::vector<uint32_t>& keywords) {
  const std::vector<std::string> ansi = TidsA(e);
  const auto wide = TidsW(e);
  std::printf("tips: %u\n", static_cast<unsigned>(ansi.size()));
  std::printf("tip ids (ANSI):");
  for (const std::string& tid : ansi) std::printf(" %s", tid.c_str());
  std::printf("\ntip ids (UTF-16):");
  for (const auto& tid : wide) std::printf(" %s", ToUtf8(tid.data()).c_str());
  std::printf("\n");
  for (const auto& tid : wide) {
    std::printf("tip %s\n", ToUtf8(tid.data()).c_str());
    for (uint32_t id : keywords) {
      std::printf("  %X: %s\n", static_cast<unsigned>(id),
                  ValueW(e, tid.data(), id).c_str());
    }
  }
}

// Host threads read through every export while synchronisations run; any
// answer that breaks the in/out rule is counted as an error. Each
// synchronisation is waited for (KestNetCleanup) before the next, so that
// every one of them runs. With a call budget, each one starts only after the
// readers have made their share of the calls since the previous one, and
// the readers go on until the whole budget is spent. Without readers there
// is nobody to spend it, and nothing waits for it.
int Stress(const Exports& e, int threads, int syncs, long budget) {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::atomic<long> errors{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < threads; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::vector<std::string> tids = TidsA(e);
        const auto wide = TidsW(e);
        long made = 4;  // at least two calls for each list
        for (const std::string& tid : tids) {
          uint32_t length = 0;
          e.getA(tid.c_str(), 1, nullptr, &length);
          std::string value(length + 1, '\x01');
          uint32_t capacity = length;
          e.getA(tid.c_str(), 1, &value[0], &capacity);
          // A table published in between may hold another value; what was
          // written must still be whole and terminated.
          if (capacity <= length && value[capacity] != '\0') ++errors;
          made += 2;
        }
        for (const auto& tid : wide) {
          ValueW(e, tid.data(), 1);
          made += 2;
        }
        calls += made;
      }
    });
  }
  const long readersBudget = readers.empty() ? 0 : budget;
  const long share = syncs > 0 ? readersBudget / syncs : 0;
  for (int i = 0; i < syncs; ++i) {
    const long due = calls + share;
    e.synchronization();
    while (calls < due)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    e.cleanup();
  }
  e.cleanup();
  while (calls < readersBudget)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  for (auto& reader : readers) reader.join();
  std::printf("stress: %d threads, %d syncs, %ld calls, %ld errors\n", threads,
              syncs, calls.load(), errors.load());
  return errors == 0 ? 0 : 1;
}

// Loads the library's configuration with a first call, waits (at most a
// minute) for goFile to appear when one is named, then lists the ANSI tip
// ids calls times, calling KestNetCleanup after every cleanupEvery lists
// (none for 0). The wait lets a test load several hosts, each with its own
// kest.xml, and then set them logging at the same moment.
void LogStorm(const Exports& e, long calls, long cleanupEvery,
              const std::string& goFile) {
  uint32_t count = 0;
  e.getTidsA(nullptr, &count);
  for (int wait = 0; !goFile.empty() && wait < 6000; ++wait) {
    if (std::ifstream(goFile)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<char> slots(static_cast<std::size_t>(count) * KESTNET_TID_SLOT +
                          1);
  for (long i = 0; i < calls; ++i) {
    uint32_t capacity = count;
    e.getTidsA(slots.data(), &capacity);
    // The lookups only buffer their records; clean-up writes them.
    if (cleanupEvery > 0 && (i + 1) % cleanupEvery == 0) e.cleanup();
  }
}

// A host that ends while the library is still at work: its exit runs while
// a synchronisation is under way and another host thread is inside an
// export. The thread gets its own copy of the exports: main's frame is gone
// by then.
void ExitDuringSync(const Exports& e, int milliseconds) {
  e.synchronization();
  std::thread([exports = e] {
    for (;;) {
      for (const std::string& tid : TidsA(exports)) {
        uint32_t length = 0;
        exports.getA(tid.c_str(), 1, nullptr, &length);
      }
    }
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A host that unloads the library while its synchronisation runs, as a
// plug-in host may: the library stays loaded (both builds), so its run goes
// on. The host goes on for a while afterwards, so that a thread left
// running in unloaded code would take it down, and then ends at once,
// without waiting for the run.
int UnloadDuringSync(const Exports& e, int milliseconds) {
  e.synchronization();
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  UnloadKestNet();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("unloaded\n");
  std::fflush(stdout);
  std::_Exit(0);
}

// Records made after the last KestNetCleanup: the library writes them when
// it goes away.
void LogAfterCleanup(const Exports& e) {
  e.cleanup();
  TidsA(e);
}

// A host that unloads and loads the library again, as a plug-in host may.
// The library keeps itself loaded (the DLL pins itself, the .so is linked
// nodelete), so it stays in the process and comes back as the same module.
int Reload(Exports& e, const std::vector<uint32_t>& keywords, int cycles) {
  uint32_t count = 0;
  e.getTidsA(nullptr, &count);  // the first use
  const void* first = KestNetModule();
  int stayed = 0;
  int same = 0;
  for (int i = 0; i < cycles; ++i) {
    UnloadKestNet();
    stayed += KestNetInProcess() ? 1 : 0;
    std::string error;
    if (!LoadKestNet(error) || !BindAll(e)) {
      std::fprintf(stderr, "kesthost: reload %d: %s\n", i, error.c_str());
      return 1;
    }
    same += KestNetModule() == first ? 1 : 0;
    e.getTidsA(nullptr, &count);
  }
  ShowTips(e, keywords);
  std::printf(
      "reload: %d cycles, stayed loaded %d times, same module %d times\n",
      cycles, stayed, same);
  return 0;
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: kesthost [list|sync|number|cleanup] [--keywords 1,2,1A]\n"
      "       kesthost sync [--times N | --rounds N]\n"
      "       kesthost get TID KEYWORD\n"
      "       kesthost stress THREADS SYNCS [CALLS]\n"
      "       kesthost logstorm CALLS EVERY [GOFILE]\n"
      "       kesthost exit-during-sync MS\n"
      "       kesthost unload-during-sync MS\n"
      "       kesthost log-after-cleanup\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = "list";
  std::string keywordList;
  int times = 1;
  int rounds = 0;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keywords") == 0 && i + 1 < argc) {
      keywordList = argv[++i];
    } else if (std::strcmp(argv[i], "--times") == 0 && i + 1 < argc) {
      times = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--help") == 0) {
      return Usage();
    } else if (i == 1) {
      command = argv[i];
    } else {
      rest.emplace_back(argv[i]);
    }
  }

  std::string error;
  if (!LoadKestNet(error)) {
    std::fprintf(stderr, "kesthost: cannot load the library: %s\n",
                 error.c_str());
    return 1;
  }
  Exports e{};
  if (!BindAll(e)) return 1;
  const std::vector<uint32_t> keywords = KeywordIds(keywordList);

  if (command == "list") {
    ShowTips(e, keywords);
  } else if (command == "number") {
    // The host never sets its locale, so it has C's: a load must not
    // change that.
    ShowTips(e, keywords);
    std::printf("number: %.1f\n", 3.5);
  } else if (command == "sync") {
    std::printf("== before\n");
    ShowTips(e, keywords);
    // Each call returns at once; the calls made during a run come to one
    // more run after it.
    if (rounds == 0) {
      for (int i = 0; i < times; ++i) e.synchronization();
    }
    for (int i = 0; i < rounds; ++i) {
      e.synchronization();
      e.cleanup();
    }
    e.cleanup();  // waits for the running synchronisation and the one asked
    std::printf("== after\n");
    ShowTips(e, keywords);
  } else if (command == "get" && rest.size() == 2) {
    const uint32_t id = std::strtoul(rest[1].c_str(), nullptr, 16);
    uint32_t length = 0;
    e.getA(rest[0].c_str(), id, nullptr, &length);
    std::string value(length + 1, '\0');
    e.getA(rest[0].c_str(), id, &value[0], &length);
    std::fwrite(value.data(), 1, length, stdout);
    std::printf("\n");
  } else if (command == "stress" && (rest.size() == 2 || rest.size() == 3)) {
    const long budget = rest.size() == 3 ? std::atol(rest[2].c_str()) : 0;
    const int result = Stress(e, std::atoi(rest[0].c_str()),
                              std::atoi(rest[1].c_str()), budget);
    e.cleanup();
    return result;
  } else if (command == "logstorm" && (rest.size() == 2 || rest.size() == 3)) {
    LogStorm(e, std::atol(rest[0].c_str()), std::atol(rest[1].c_str()),
             rest.size() == 3 ? rest[2] : "");
  } else if (command == "exit-during-sync" && rest.size() == 1) {
    ExitDuringSync(e, std::atoi(rest[0].c_str()));
    return 0;  // no KestNetCleanup: the process ends with the threads at work
  } else if (command == "unload-during-sync" && rest.size() == 1) {
    return UnloadDuringSync(e, std::atoi(rest[0].c_str()));
  } else if (command == "reload" && rest.size() == 1) {
    const int result = Reload(e, keywords, std::atoi(rest[0].c_str()));
    e.cleanup();
    return result;
  } else if (command == "log-after-cleanup") {
    LogAfterCleanup(e);
    return 0;  // no KestNetCleanup after the records
  } else if (command != "cleanup") {
    return Usage();
  }
  e.cleanup();
  return 0;
}
