#include "platform/posix/link_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/temporary_names.h"

namespace kestnet::platform {

namespace {

// Links followed from a path to its file at the most: Linux's own limit,
// so that what opens elsewhere opens here.
constexpr int kMostLinks = 40;

}  // namespace

std::string LinkTarget(std::string path) {
  for (int hop = 0;; ++hop) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (hop == kMostLinks) return {};
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), &target[0], target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
      return {};
    }
    target.resize(static_cast<std::size_t>(length));
    path = target[0] == '/' ? target : FolderPart(path) + target;
  }
}

}  // namespace kestnet::platform
