// The UTF-16 exports: the ANSI rules, with each text converted straight
// from the served table into the caller's buffer, and no lock of their own.
// No buffer is sized by the caller's count, so a huge count asks for no
// huge allocation, and a lookup allocates nothing.
#include <string>
#include <string_view>

#include "api/api_lock.h"
#include "api/export.h"
#include "api/lookup_rules.h"
#include "text/code_pages.h"

using kestnet::WideChar;

namespace {

constexpr int kTidRoom = KESTNET_TID_SLOT - 1;

}  // namespace

KESTNET_EXPORT int32_t KESTNET_CALL KestNetGetTidsW(KestNetWChar* data,
                                                    uint32_t* count) {
  kestnet::ServeTipIds(
      count, data != nullptr, [&](std::size_t i, std::string_view tid) {
        // At most 49 ANSI bytes never make more than 49 UTF-16 units.
        kestnet::AnsiToWideInto(tid.data(), data + i * KESTNET_TID_SLOT,
                                kTidRoom);
      });
  return 0;
}

KESTNET_EXPORT int32_t KESTNET_CALL KestNetGetW(const KestNetWChar* tid,
                                                uint32_t keywordId,
                                                KestNetWChar* value,
                                                uint32_t* length) {
  kestnet::RunUnlocked([&] {
    if (tid == nullptr || length == nullptr) return;
    // Every tip id the list shows fits a slot, so the id a host asks for
    // converts on the stack; a longer one (stored, but never listed) is
    // still served, through a converted copy.
    char slot[KESTNET_TID_SLOT];
    std::string longTid;
    const char* ansiTid = slot;
    if (kestnet::WideToAnsiInto(tid, slot, kTidRoom) < 0) {
      longTid = kestnet::WideToAnsi(tid);
      ansiTid = longTid.c_str();
    }
    // A zero capacity is a pure length query, even for an empty value.
    const bool hasBuffer = *length != 0 && value != nullptr;
    // One ANSI byte never becomes more than one UTF-16 unit, so the
    // caller's *length + 1 units hold the value and its terminator.
    const auto copyValue = [&](std::string_view found) {
      kestnet::AnsiToWideInto(found.data(), value,
                              static_cast<int>(found.size()));
    };
    kestnet::ServeFieldValue(ansiTid, keywordId, length, hasBuffer, copyValue);
  });
  return 0;
}
