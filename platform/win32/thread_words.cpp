// Words of a thread, Windows: one TLS index of the system's per word, taken
// at the first use and never given back (the DLL stays loaded once
// used). mingw's thread_local is emulated: it allocates on a thread's first
// use and calls abort() when that fails. TlsGetValue allocates nothing;
// TlsSetValue allocates only for an index past the first 64, once per
// thread, and reports a failure instead of ending the process.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>

#include "platform/platform.h"

namespace kestnet::platform {

namespace {

constexpr std::size_t kWordCount = static_cast<std::size_t>(ThreadWord::Count);

struct Indexes {
  DWORD index[kWordCount];
  Indexes() {
    for (DWORD& each : index) each = TlsAlloc();
  }
};

// Taken at the first use, which comes with the library's first export.
const Indexes& TlsIndexes() {
  static const Indexes indexes;
  return indexes;
}

}  // namespace

std::uintptr_t ThreadWordValue(ThreadWord word) {
  const DWORD index = TlsIndexes().index[static_cast<std::size_t>(word)];
  if (index == TLS_OUT_OF_INDEXES) return 0;
  // TlsGetValue clears the thread's last error; the host's stays as it was.
  const DWORD lastError = GetLastError();
  const auto value = reinterpret_cast<std::uintptr_t>(TlsGetValue(index));
  SetLastError(lastError);
  return value;
}

bool SetThreadWord(ThreadWord word, std::uintptr_t value) {
  const DWORD index = TlsIndexes().index[static_cast<std::size_t>(word)];
  if (index == TLS_OUT_OF_INDEXES) return false;
  return TlsSetValue(index, reinterpret_cast<void*>(value)) != 0;
}

}  // namespace kestnet::platform
