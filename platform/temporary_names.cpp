/*
 * Builds and recognises the names a save uses beside its target: the path, ".tmp.", a process id,
 * "." and a serial, with ".old" added for a file put aside. IsTemporaryOf parses what the two Next
 * functions build, so both sides must change together. The id it extracts lets
 * RemoveStaleTemporaries ask whether the owner still runs.
 */
#include "platform/temporary_names.h"

#include <atomic>

#include "platform/platform.h"

namespace kestnet::platform {

namespace {

constexpr char kInfix[] = ".tmp.";
constexpr char kAsideSuffix[] = ".old";
constexpr std::size_t kAsideSuffixLength = sizeof(kAsideSuffix) - 1;

// Decimal digits of text from at up to stop (or the end); false for none,
// for more than a 32-bit value, or for another byte.
bool ParseNumber(const std::string& text, std::size_t at, std::size_t stop,
                 std::uint32_t& value) {
  if (stop == std::string::npos) stop = text.size();
  // Ten digits cannot overflow the 64-bit number; 4294967296 passes here and fails the UINT32_MAX
  // check below.
  if (at >= stop || stop - at > 10) return false;
  std::uint64_t number = 0;
  for (std::size_t i = at; i < stop; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (number > UINT32_MAX) return false;
  value = static_cast<std::uint32_t>(number);
  return true;
}

}  // namespace

std::string NextTemporaryName(const std::string& path,
                              std::uint32_t processId) {
  // Shared by all threads and paths, so simultaneous saves in one process get different names.
  static std::atomic<unsigned> counter{0};
  return path + kInfix + std::to_string(processId) + "." +
         std::to_string(counter.fetch_add(1));
}

std::string NextAsideName(const std::string& path, std::uint32_t processId) {
  return NextTemporaryName(path, processId) + kAsideSuffix;
}

std::string FolderPart(const std::string& path) {
  // '/' on every system; Windows takes '\' as well.
  const char separators[] = {'/', PathSeparator(), '\0'};
  const std::size_t cut = path.find_last_of(separators);
  // The separator stays, so folder plus name rebuilds the path: "/a/b.txt" gives "/a/", "b.txt"
  // gives "".
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool IsTemporaryOf(const std::string& target, const std::string& name,
                   std::uint32_t& processId) {
  const std::string base = target.substr(FolderPart(target).size()) + kInfix;
  if (name.compare(0, base.size(), base) != 0) return false;
  const std::size_t dot = name.find('.', base.size());
  if (dot == std::string::npos) return false;
  // In "b.txt.tmp.12.3.old", dot follows 12 and end follows 3; without a suffix end is npos, which
  // ParseNumber takes as the name's end.
  const std::size_t end = name.find('.', dot + 1);
  if (end != std::string::npos &&
      name.compare(end, std::string::npos, kAsideSuffix) != 0) {
    return false;
  }
  std::uint32_t pid = 0;
  std::uint32_t serial = 0;
  if (!ParseNumber(name, base.size(), dot, pid) ||
      !ParseNumber(name, dot + 1, end, serial)) {
    return false;
  }
  processId = pid;
  return true;
}

bool IsAsideOf(const std::string& target, const std::string& name) {
  std::uint32_t ignored = 0;
  return name.size() > kAsideSuffixLength &&
         name.compare(name.size() - kAsideSuffixLength, std::string::npos,
                      kAsideSuffix) == 0 &&
         IsTemporaryOf(target, name, ignored);
}

}  // namespace kestnet::platform
