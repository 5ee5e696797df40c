#include "api/lookup_rules.h"

#include "api/lifetime.h"
#include "log/log_line.h"
#include "log/log_text.h"

namespace kestnet {

KestNet* CoreForLookup() {
  KestNet* kestNet = KestNet::Existing();
  if (kestNet == nullptr) RunLocked([&] { kestNet = CoreForExport(); });
  return kestNet;
}

void LogTidOutOfRange(std::string_view tid) {
  LogLine("KestNetGetTidsA", "tid out of range, tid=%s",
          EscapeLogText(tid).c_str());
}

}  // namespace kestnet
