#include "core/kest_net.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "log/log_line.h"
#include "log/record_methods.h"

namespace kestnet {

namespace {

// Computed once per process and shared by every construction attempt.
std::string hostDirectory;

// Written once, under the ApiLock, after the object is whole; read without
// a lock by the lookups.
std::atomic<KestNet*> singleton{nullptr};

}  // namespace

std::string GetConfigPath() {
  if (hostDirectory.empty()) {
    std::string folder = platform::HostFolder();
    if (folder.empty()) return {};
    // '/' whatever the system's separator; a backslash inside a POSIX file
    // name stays as it is.
    std::replace(folder.begin(), folder.end(), platform::PathSeparator(), '/');
    hostDirectory = folder;
  }
  return hostDirectory + "kest.xml";
}

#if KESTNET_TEST_SEAMS
void UseHostFolderForTests(const std::string& folder) {
  hostDirectory = folder;
}
#endif

KestNet::KestNet(std::string configFile)
    : configPath_(std::move(configFile)),
      runLock_(platform::CreateThreadMutex()),
      runChanged_(platform::CreateCondition()) {
  // Without them the runs would go unguarded: no object is made.
  if (runLock_ == nullptr || runChanged_ == nullptr) throw std::bad_alloc();
  LoadConfig();
}

KestNet* KestNet::Instance() {
  KestNet* existing = singleton.load(std::memory_order_relaxed);
  if (existing != nullptr) return existing;
  KestNet* made = new KestNet(GetConfigPath());
  // Eight digits on every build: on a 64-bit one (x64, Linux) the low 32
  // bits of the address.
  LogLine(record::kInstance, "adress=0x%08X",
          static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(made)));
  singleton.store(made, std::memory_order_release);
  return made;
}

KestNet* KestNet::Existing() {
  return singleton.load(std::memory_order_acquire);
}

#if KESTNET_TEST_SEAMS
std::unique_ptr<KestNet> KestNet::CreateForTests(
    const std::string& configPath) {
  return std::unique_ptr<KestNet>(new KestNet(configPath));
}
#endif

void KestNet::PublishTips(std::unique_ptr<const FlatTipTable> table) noexcept {
  tips_.Publish(std::move(table));
}

}  // namespace kestnet
