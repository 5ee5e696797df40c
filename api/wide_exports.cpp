// The UTF-16 exports: the ANSI rules, with each text converted straight
// from the served table into the caller's buffer, and no lock of their own.
// No buffer is sized by the caller's count, so a huge count asks for no
// huge allocation.
#include <string_view>

#include "api/api_lock.h"
#include "api/export.h"
#include "api/lookup_rules.h"
#include "tips/text_convert.h"

using kestnet::WideChar;
using kestnet::WideString;

KESTNET_EXPORT int32_t KESTNET_CALL KestNetGetTidsW(KestNetWChar* data,
                                                    uint32_t* count) {
  kestnet::ServeTipIds(
      count, data != nullptr, [&](std::size_t i, std::string_view tid) {
        // At most 49 ANSI bytes never make more than 49 UTF-16 units.
        const WideString wide = kestnet::AnsiToWide(tid.data());
        WideChar* slot = data + i * KESTNET_TID_SLOT;
        wide.copy(slot, wide.size());
        slot[wide.size()] = 0;
      });
  return 0;
}

KESTNET_EXPORT int32_t KESTNET_CALL KestNetGetW(const KestNetWChar* tid,
                                                uint32_t keywordId,
                                                KestNetWChar* value,
                                                uint32_t* length) {
  kestnet::RunUnlocked([&] {
    if (tid == nullptr || length == nullptr) return;
    const std::string ansiTid = kestnet::WideToAnsi(tid);
    // A zero capacity is a pure length query, even for an empty value.
    const bool hasBuffer = *length != 0 && value != nullptr;
    // One ANSI byte never becomes more than one UTF-16 unit, so the
    // caller's *length + 1 units hold the value and its terminator.
    const auto copyValue = [&](std::string_view found) {
      const WideString wide = kestnet::AnsiToWide(found.data());
      wide.copy(value, wide.size());
      value[wide.size()] = 0;
    };
    kestnet::ServeFieldValue(ansiTid.c_str(), keywordId, length, hasBuffer,
                             copyValue);
  });
  return 0;
}
