// The ANSI exports and the two without text.
#include <cstring>
#include <string_view>

#include "api/ansi_calls.h"
#include "api/api_lock.h"
#include "api/export.h"
#include "core/kest_net.h"
#include "log/log_line.h"
#include "log/log_text.h"
#include "log/logger.h"

namespace kestnet {

namespace {

constexpr std::size_t kTidSlot = KESTNET_TID_SLOT;
constexpr std::string_view kEmptyText("", 0);  // data() is a NUL byte

// The core object for a lookup. Once it exists the lookups read the served
// table without the ApiLock, so a host's lookup never waits for a
// synchronisation that KestNetSynchronization or KestNetCleanup waits for
// under the lock; only making the object takes the lock.
KestNet* CoreForLookup() {
  KestNet* kestNet = KestNet::Existing();
  if (kestNet == nullptr) RunLocked([&] { kestNet = KestNet::Instance(); });
  return kestNet;
}

// KestNetGetTidsA's rule: sets *count to the number of tips; when the
// caller wants them (wanted) and the capacity holds them all, calls
// deliver(i, tid) for each tip id in order, all from one table, with ""
// (and a record) for a tip id too long for its slot. A tid passed to
// deliver is followed by a NUL byte. True when deliver ran.
template <typename Deliver>
bool ServeTids(std::uint32_t* count, bool wanted, Deliver&& deliver) {
  bool filled = false;
  RunUnlocked([&] {
    if (count == nullptr) return;
    KestNet* kestNet = CoreForLookup();
    if (kestNet == nullptr) return;
    const PublishedTips::Hold tips = kestNet->ServedTips();
    const std::size_t n = tips->Size();
    const std::uint32_t capacity = *count;
    *count = static_cast<std::uint32_t>(n);
    if (capacity < n || !wanted) return;
    for (std::size_t i = 0; i < n; ++i) {
      std::string_view tid = tips->TipId(i);
      if (tid.size() >= kTidSlot) {
        LogLine("KestNetGetTidsA", "tid out of range, tid=%s",
                EscapeLogText(tid).c_str());
        tid = kEmptyText;
      }
      deliver(i, tid);
    }
    filled = true;
  });
  return filled;
}

// KestNetGetA's rule: sets *length to the value's length; when the caller
// wants it (wanted) and the capacity holds it, calls deliver(value) while
// the table is held, so the value is copied once, straight from the served
// table. The value passed is followed by a NUL byte. True when deliver ran.
template <typename Deliver>
bool ServeValue(const char* tid, std::uint32_t keywordId, std::uint32_t* length,
                bool wanted, Deliver&& deliver) {
  bool filled = false;
  RunUnlocked([&] {
    if (tid == nullptr || length == nullptr) return;
    KestNet* kestNet = CoreForLookup();
    if (kestNet == nullptr) return;
    const PublishedTips::Hold tips = kestNet->ServedTips();
    const std::string_view value = tips->Value(tid, keywordId);
    const std::uint32_t capacity = *length;
    *length = static_cast<std::uint32_t>(value.size());
    if (capacity < value.size() || !wanted) return;
    deliver(value);
    filled = true;
  });
  return filled;
}

}  // namespace

bool CollectTids(std::uint32_t* count, std::vector<std::string>* ids) {
  if (ids != nullptr) ids->clear();
  return ServeTids(
      count, ids != nullptr,
      [&](std::size_t, std::string_view tid) { ids->emplace_back(tid); });
}

bool CollectValue(const char* tid, std::uint32_t keywordId,
                  std::uint32_t* length, std::string* value) {
  return ServeValue(tid, keywordId, length, value != nullptr,
                    [&](std::string_view found) { value->assign(found); });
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
  kestnet::ServeTids(
      count, data != nullptr, [&](std::size_t i, std::string_view tid) {
        std::memcpy(data + i * kestnet::kTidSlot, tid.data(), tid.size() + 1);
      });
  return 0;
}

KESTNET_EXPORT int32_t KESTNET_CALL KestNetGetA(const char* tid,
                                                uint32_t keywordId, char* value,
                                                uint32_t* length) {
  kestnet::ServeValue(tid, keywordId, length, value != nullptr,
                      [&](std::string_view found) {
                        std::memcpy(value, found.data(), found.size() + 1);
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
