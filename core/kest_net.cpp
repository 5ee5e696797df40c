#include "core/kest_net.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>

#include "log/log_line.h"

namespace kestnet {

namespace {

// Computed once per process and shared by every construction attempt.
std::string hostDirectory;

const std::shared_ptr<const FlatTipTable>& EmptyTips() {
  static const std::shared_ptr<const FlatTipTable> empty =
      std::make_shared<const FlatTipTable>();
  return empty;
}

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

KestNet::KestNet() : tips(EmptyTips()) {
  configPath = GetConfigPath();
  // Process-wide set-up for every later request; its result does not
  // change what the library does, and it is never undone.
  curl_global_init(CURL_GLOBAL_ALL);
  LoadConfig();
}

KestNet* KestNet::Instance() {
  static KestNet* singleton = nullptr;
  if (singleton != nullptr) return singleton;
  try {
    singleton = new KestNet;
    LogLine("KestNet::Instance", "adress=0x%08X",
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(singleton)));
  } catch (...) {
    singleton = nullptr;
  }
  return singleton;
}

void KestNet::GetTids(std::vector<std::string>& list) const {
  list.clear();
  const std::shared_ptr<const FlatTipTable> table = ServedTips();
  list.reserve(table->Size());
  for (std::size_t i = 0; i < table->Size(); ++i) {
    list.emplace_back(table->TipId(i));
  }
}

void KestNet::GetValue(const char* tid, std::uint32_t keywordId,
                       std::string& value) const {
  value.clear();
  if (tid == nullptr) return;
  value = ServedTips()->Value(tid, keywordId);
}

std::shared_ptr<const FlatTipTable> KestNet::ServedTips() const {
  std::lock_guard<std::mutex> lock(tipsMutex);
  return tips;
}

void KestNet::PublishTips(std::shared_ptr<const TipTable> table) {
  // Built before the lock is taken: readers wait at most for the swap.
  std::shared_ptr<const FlatTipTable> flat =
      table ? std::make_shared<const FlatTipTable>(*table) : EmptyTips();
  std::lock_guard<std::mutex> lock(tipsMutex);
  tips.swap(flat);
  // The old table is released after the lock, by whoever holds it last.
}

void KestNet::WaitForSyncThread() {
  if (syncThread == nullptr) return;
  platform::JoinThread(syncThread);
  syncThread = nullptr;
}

}  // namespace kestnet
