// The ANSI exports and the two without text.
#include <cstring>

#include "api/ansi_calls.h"
#include "api/api_lock.h"
#include "api/export.h"
#include "core/kest_net.h"
#include "log/log_line.h"
#include "log/logger.h"

namespace kestnet {

namespace {

constexpr std::size_t kTidSlot = KESTNET_TID_SLOT;

}  // namespace

bool CollectTids(std::uint32_t* count, std::vector<std::string>* ids) {
  bool filled = false;
  RunLocked([&] {
    if (count == nullptr) return;
    KestNet* kestNet = KestNet::Instance();
    if (kestNet == nullptr) return;
    std::vector<std::string> list;
    kestNet->GetTids(list);
    const std::uint32_t capacity = *count;
    *count = static_cast<std::uint32_t>(list.size());
    if (capacity < list.size() || ids == nullptr) return;
    for (std::string& tid : list) {
      if (tid.size() >= kTidSlot) {
        LogLine("KestNetGetTidsA", "tid out of range, tid=%s", tid.c_str());
        tid.clear();
      }
    }
    *ids = std::move(list);
    filled = true;
  });
  return filled;
}

bool CollectValue(const char* tid, std::uint32_t keywordId,
                  std::uint32_t* length, std::string* value) {
  bool filled = false;
  RunLocked([&] {
    if (tid == nullptr || length == nullptr) return;
    KestNet* kestNet = KestNet::Instance();
    if (kestNet == nullptr) return;
    std::string result;
    kestNet->GetValue(tid, keywordId, result);
    const std::uint32_t capacity = *length;
    *length = static_cast<std::uint32_t>(result.size());
    if (capacity < result.size() || value == nullptr) return;
    *value = std::move(result);
    filled = true;
  });
  return filled;
}

}  // namespace kestnet

using kestnet::KestNet;

KESTNET_EXPORT int32_t KESTNET_CALL KestNetSynchronization(void) {
  kestnet::RunLocked([] {
    if (KestNet* kestNet = KestNet::Instance()) kestNet->Synchronization();
  });
  return 0;
}

KESTNET_EXPORT int32_t KESTNET_CALL KestNetGetTidsA(char* data,
                                                    uint32_t* count) {
  kestnet::RunUnlocked([&] {
    std::vector<std::string> ids;
    if (!kestnet::CollectTids(count, data != nullptr ? &ids : nullptr)) return;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::memcpy(data + i * kestnet::kTidSlot, ids[i].c_str(),
                  ids[i].size() + 1);
    }
  });
  return 0;
}

KESTNET_EXPORT int32_t KESTNET_CALL KestNetGetA(const char* tid,
                                                uint32_t keywordId,
                                                char* value, uint32_t* length) {
  kestnet::RunUnlocked([&] {
    std::string result;
    if (!kestnet::CollectValue(tid, keywordId, length,
                               value != nullptr ? &result : nullptr)) {
      return;
    }
    std::memcpy(value, result.c_str(), result.size() + 1);
  });
  return 0;
}

KESTNET_EXPORT int32_t KESTNET_CALL KestNetCleanup(void) {
  kestnet::RunLocked([] {
    KestNet* kestNet = KestNet::Instance();
    if (kestNet == nullptr) return;
    kestNet->WaitForSyncThread();
    if (kestnet::Logger* logger = kestnet::Logger::Instance()) logger->Flush();
  });
  return 0;
}
