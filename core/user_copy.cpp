#include "core/user_copy.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "config/kest_config.h"
#include "config/user_copy.h"
#include "log/log_line.h"
#include "log/record_methods.h"
#include "platform/platform.h"
#include "text/log_escape.h"

namespace kestnet {

namespace {

constexpr char kConfigFileName[] = "kest.xml";

// The folder part of installedConfigPath, its '/' at the end.
std::string InstalledFolder(const std::string& installedConfigPath) {
  return installedConfigPath.substr(
      0, installedConfigPath.size() - (sizeof kConfigFileName - 1));
}

// A folder as records show paths: escaped, then in the ANSI code page.
std::string FolderShown(const std::string& folder) {
  return platform::PathForRecords(EscapeLogText(folder));
}

}  // namespace

UserCopyPaths UserCopyFor(const std::string& installedConfigPath) {
  const std::string program = platform::HostProgramPath();
  const std::size_t cut = program.rfind(platform::PathSeparator());
  if (cut == std::string::npos || installedConfigPath.empty()) return {};
  // The installed folder (the one a test may choose) and the program's own
  // file name: the program as the host's files see it.
  UserCopyPaths copy;
  copy.folder = platform::UserStateFolder(InstalledFolder(installedConfigPath) +
                                          program.substr(cut + 1));
  if (copy.folder.empty()) return {};
  copy.configPath = copy.folder;
  std::replace(copy.configPath.begin(), copy.configPath.end(),
               platform::PathSeparator(), '/');
  copy.configPath += kConfigFileName;
  return copy;
}

bool UserCopyIsCurrent(const UserCopyPaths& copy,
                       const std::string& installedConfigPath) {
  return !copy.configPath.empty() &&
         CopyMatchesInstalled(copy.configPath, installedConfigPath);
}

bool HostFolderRefusesWrites(const std::string& installedConfigPath) {
  return platform::FolderRefusesWrites(InstalledFolder(installedConfigPath));
}

bool SaveAsUserCopy(KestConfig& config, const UserCopyPaths& copy,
                    const std::string& installedConfigPath) {
  if (copy.folder.empty()) return false;
  bool saved = false;
  if (platform::MakeUserFolder(copy.folder)) {
    // Another process of this user may be saving the copy meanwhile.
    const platform::FileLockGuard lock(copy.configPath,
                                       KestConfig::kUpdateLockWaitMs);
    saved = lock.Held() && config.SaveTo(copy.configPath);
  }
  const std::string folder = FolderShown(copy.folder);
  if (!saved) {
    LogLine(record::kStartUserCopy,
            "host folder refuses writes, and the user folder cannot be "
            "written: kest.xml not saved. folder=%s",
            folder.c_str());
    return false;
  }
  LogLine(record::kStartUserCopy,
          "host folder refuses writes: kest.xml and kestnet.log are kept in "
          "the user folder. folder=%s, xml=%s",
          folder.c_str(), FolderShown(installedConfigPath).c_str());
  return true;
}

}  // namespace kestnet
