// The UTF-16 exports: conversions around the ANSI rule, no lock of their
// own. They answer from a copy of the ids or the value rather than from a
// temporary buffer sized by the caller's count, so a huge count asks for no
// huge allocation.
#include "api/ansi_calls.h"
#include "api/api_lock.h"
#include "api/export.h"
#include "core/text_convert.h"

using kestnet::WideChar;
using kestnet::WideString;

KESTNET_EXPORT int32_t KESTNET_CALL KestNetGetTidsW(KestNetWChar* data,
                                                    uint32_t* count) {
  kestnet::RunUnlocked([&] {
    std::vector<std::string> ids;
    if (!kestnet::CollectTids(count, data != nullptr ? &ids : nullptr)) return;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // At most 49 ANSI bytes never make more than 49 UTF-16 units.
      const WideString wide = kestnet::AnsiToWide(ids[i].c_str());
      WideChar* slot = data + i * KESTNET_TID_SLOT;
      wide.copy(slot, wide.size());
      slot[wide.size()] = 0;
    }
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
    std::string result;
    // A zero capacity is a pure length query, even for an empty value.
    const bool wanted = *length != 0 && value != nullptr;
    if (!kestnet::CollectValue(ansiTid.c_str(), keywordId, length,
                               wanted ? &result : nullptr)) {
      return;
    }
    // One ANSI byte never becomes more than one UTF-16 unit, so the
    // caller's *length + 1 units hold the value and its terminator.
    const WideString wide = kestnet::AnsiToWide(result.c_str());
    wide.copy(value, wide.size());
    value[wide.size()] = 0;
  });
  return 0;
}
