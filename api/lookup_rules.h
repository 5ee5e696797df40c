// The in/out rules of the two lookups, each written once and run by its A
// and its W export alike, so that both answer from one lookup of one table.
// A rule reads the served table, sets the count or length, and hands the
// caller's copy step the ANSI texts, each followed by a NUL byte; the A
// exports copy them as they are, the W exports convert them to UTF-16.
#ifndef KESTNET_API_LOOKUP_RULES_H
#define KESTNET_API_LOOKUP_RULES_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/api_lock.h"
#include "core/kest_net.h"
#include "kestnet.h"

namespace kestnet {

// The core object for a lookup, made under the ApiLock on first use;
// nullptr when making it failed. Once it exists the lookups read the served
// table without the ApiLock, so a host's lookup never waits for a
// synchronisation that KestNetSynchronization or KestNetCleanup waits for
// under the lock.
KestNet* CoreForLookup();

// Logs "tid out of range, tid=<tid>" under KestNetGetTidsA; never flushes
// the log.
void LogTidOutOfRange(std::string_view tid);

// KestNetGetTidsA's rule: sets *count to the number of tips; when the
// caller gave a buffer (hasBuffer) and its capacity holds them all, calls
// copyTid(i, tid) for each tip id in order, all from one table, with ""
// (and a record) for a tip id too long for its slot. Does nothing for a
// null count; swallows every exception.
template <typename CopyTid>
void ServeTipIds(std::uint32_t* count, bool hasBuffer, CopyTid&& copyTid) {
  RunUnlocked([&] {
    if (count == nullptr) return;
    KestNet* kestNet = CoreForLookup();
    if (kestNet == nullptr) return;
    const PublishedTips::Hold tips = kestNet->ServedTips();
    const std::size_t n = tips->Size();
    const std::uint32_t capacity = *count;
    *count = static_cast<std::uint32_t>(n);
    if (capacity < n || !hasBuffer) return;
    for (std::size_t i = 0; i < n; ++i) {
      std::string_view tid = tips->TipId(i);
      if (tid.size() >= KESTNET_TID_SLOT) {
        LogTidOutOfRange(tid);
        tid = kEmptyText;
      }
      copyTid(i, tid);
    }
  });
}

// KestNetGetA's rule: sets *length to the value's length; when the caller
// gave a buffer (hasBuffer) and its capacity holds the value, calls
// copyValue(value) while the table is held, so the value is copied once,
// straight from the served table; an absent tip or field is "". Does
// nothing for a null tid or length; swallows every exception.
template <typename CopyValue>
void ServeFieldValue(const char* tid, std::uint32_t keywordId,
                     std::uint32_t* length, bool hasBuffer,
                     CopyValue&& copyValue) {
  RunUnlocked([&] {
    if (tid == nullptr || length == nullptr) return;
    KestNet* kestNet = CoreForLookup();
    if (kestNet == nullptr) return;
    const PublishedTips::Hold tips = kestNet->ServedTips();
    const std::string_view value = tips->Value(tid, keywordId);
    const std::uint32_t capacity = *length;
    *length = static_cast<std::uint32_t>(value.size());
    if (capacity < value.size() || !hasBuffer) return;
    copyValue(value);
  });
}

}  // namespace kestnet

#endif  // KESTNET_API_LOOKUP_RULES_H
