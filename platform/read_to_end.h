// The read loop of ReadWholeFile, the same on every system. Internal to
// platform/.
#ifndef KESTNET_PLATFORM_READ_TO_END_H
#define KESTNET_PLATFORM_READ_TO_END_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestnet::platform {

#if KESTNET_TEST_SEAMS
// Runs the hook of SetReadHookForTests, if any, on path.
void RunReadHookForTests(const std::string& path);
#endif

// Reads the open file at path, of length bytes (its size when it was
// opened), into a buffer of exactly that size, through readSome(into,
// room), which reads at most room bytes and returns how many, 0 at the end
// of the file, or a negative number on failure. True, with data and size
// set, only when the end comes exactly at length: a file that another
// writer cut or extended meanwhile must not pass for whole. data and size
// stay as they were otherwise.
template <typename ReadSome>
bool ReadToEnd(const std::string& path, std::size_t length, ReadSome&& readSome,
               std::unique_ptr<char[]>& data, std::size_t& size) {
#if KESTNET_TEST_SEAMS
  RunReadHookForTests(path);
#else
  static_cast<void>(path);
#endif
  std::unique_ptr<char[]> buffer(new char[length > 0 ? length : 1]);
  // A read may bring less than asked without the file ending: read on to
  // the end, which must come exactly at the size taken when it opened.
  std::size_t done = 0;
  for (;;) {
    char past = 0;  // a byte past the size: there must be none
    const bool full = done == length;
    const std::int64_t got =
        readSome(full ? &past : buffer.get() + done, full ? 1 : length - done);
    if (got == 0) break;
    if (got < 0 || full) return false;
    done += static_cast<std::size_t>(got);
  }
  if (done != length) return false;
  data = std::move(buffer);
  size = done;
  return true;
}

}  // namespace kestnet::platform

#endif  // KESTNET_PLATFORM_READ_TO_END_H
