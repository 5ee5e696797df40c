// The user's own folder on POSIX systems, and whether a folder refuses this
// process's writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/temporary_names.h"
#include "platform/user_state_base.h"

namespace kestnet::platform {

namespace {

// A variable naming an absolute path, with '/' at its end; "" otherwise:
// a relative one would move with the current folder.
std::string AbsoluteFolderOf(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] != '/') return {};
  std::string folder(value);
  if (folder.back() != '/') folder += '/';
  return folder;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// The XDG base directory rules for state that outlives a run.
std::string UserStateBase() {
  const std::string state = AbsoluteFolderOf("XDG_STATE_HOME");
  if (!state.empty()) return state;
  const std::string home = AbsoluteFolderOf("HOME");
  if (home.empty()) return {};
  return home + ".local/state/";
}

bool MakeUserFolder(const std::string& folder) {
  if (folder.empty()) return false;
  // Each missing folder from the top down; those already there keep their
  // owner and mode.
  for (std::size_t next = folder.find('/', 1); next != std::string::npos;
       next = folder.find('/', next + 1)) {
    const std::string part = folder.substr(0, next);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsFolder(folder);
}

bool FolderRefusesWrites(const std::string& folder) {
  const std::string probe = NextTemporaryName(
      folder + "kest.xml", static_cast<std::uint32_t>(getpid()));
  const int file = open(probe.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (file >= 0) {
    close(file);
    unlink(probe.c_str());
    return false;
  }
  return errno == EACCES || errno == EPERM || errno == EROFS;
}

}  // namespace kestnet::platform
