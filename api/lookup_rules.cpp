#include "api/lookup_rules.h"

#include "api/lifetime.h"
#include "log/log_line.h"
#include "log/logger.h"
#include "log/record_methods.h"
#include "text/log_escape.h"

namespace kestnet {

KestNet* CoreForLookup() {
  KestNet* kestNet = KestNet::Existing();
  if (kestNet == nullptr) RunLocked([&] { kestNet = CoreForExport(); });
  return kestNet;
}

void LogTidOutOfRange(std::string_view tid) {
  // A lookup never flushes: the record waits in the buffer for the
  // sync worker or KestNetCleanup, or is dropped when full.
  const Logger::AppendOnly appendOnly;
  LogLine(record::kGetTidsA, "tid out of range, tid=%s",
          EscapeLogText(tid).c_str());
}

}  // namespace kestnet
