// The ANSI exports and the two without text.
#include <cstring>
#include <string_view>

#include "api/api_lock.h"
#include "api/export.h"
#include "api/lifetime.h"
#include "api/lookup_rules.h"
#include "core/kest_net.h"
#include "log/logger.h"

using kestnet::KestNet;

KESTNET_EXPORT int32_t KESTNET_CALL KestNetSynchronization(void) {
  kestnet::RunLocked([] {
    KestNet* const kestNet = kestnet::CoreForExport();
    kestnet::InitializeTransportForExport();
    kestNet->AskForSyncRun();
  });
  return 0;
}

KESTNET_EXPORT int32_t KESTNET_CALL KestNetGetTidsA(char* data,
                                                    uint32_t* count) {
  kestnet::ServeTipIds(
      count, data != nullptr, [&](std::size_t i, std::string_view tid) {
        // The NUL is copied too: with 50-byte slots, a six-character id at i = 2 fills bytes 100
        // to 106.
        std::memcpy(data + i * KESTNET_TID_SLOT, tid.data(), tid.size() + 1);
      });
  return 0;
}

KESTNET_EXPORT int32_t KESTNET_CALL KestNetGetA(const char* tid,
                                                uint32_t keywordId, char* value,
                                                uint32_t* length) {
  kestnet::ServeFieldValue(tid, keywordId, length, value != nullptr,
                           [&](std::string_view found) {
                             // The capacity leaves out the NUL: a 20-byte value passes with
                             // *length 20 but writes 21 bytes.
                             std::memcpy(value, found.data(), found.size() + 1);
                           });
  return 0;
}

KESTNET_EXPORT int32_t KESTNET_CALL KestNetCleanup(void) {
  kestnet::RunLocked([] {
    kestnet::CoreForExport()->WaitForSyncRuns();
    kestnet::Logger::Instance()->Flush();
  });
  return 0;
}
