// Words of a thread, POSIX: initial-exec TLS. It needs no allocation on a
// thread's first use, and a library loaded with dlopen gets its few bytes
// from the spare room of the static TLS block (or fails to load, cleanly).
#include <cstddef>

#include "platform/compiler.h"
#include "platform/platform.h"

namespace kestnet::platform {

namespace {

constexpr std::size_t kWordCount = static_cast<std::size_t>(ThreadWord::Count);

KESTNET_INITIAL_EXEC_TLS thread_local std::uintptr_t words[kWordCount] = {};

}  // namespace

std::uintptr_t ThreadWordValue(ThreadWord word) {
  return words[static_cast<std::size_t>(word)];
}

bool SetThreadWord(ThreadWord word, std::uintptr_t value) {
  words[static_cast<std::size_t>(word)] = value;
  return true;
}

}  // namespace kestnet::platform
