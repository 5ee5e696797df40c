// The user's copy of kest.xml and kestnet.log, for a host installed in a
// folder its users may not write (Program Files): where it lives, when a
// load or a save takes it, and its start from the installed file.
#ifndef KESTNET_CORE_USER_COPY_H
#define KESTNET_CORE_USER_COPY_H

#include <string>

namespace kestnet {

class KestConfig;

struct UserCopyPaths {
  // The user's folder for the host program (platform::UserStateFolder),
  // the system's separators and one at the end; "" when none can be had.
  std::string folder;
  // Its kest.xml, with '/' separators as the installed one's path has;
  // "" when there is no folder.
  std::string configPath;
};

// The user's folder for the host whose installed kest.xml is at
// installedConfigPath (the host program's folder, '/' separators, then
// "kest.xml"), named for the program in that folder; empty paths when the
// user's folder cannot be had.
UserCopyPaths UserCopyFor(const std::string& installedConfigPath);

// True when the copy exists and was made from the installed kest.xml as it
// stands (the same HOST and KEYWORDS): a load reads it and a save writes
// it. False when there is no copy, or the installed file changed (an
// upgrade): the installed file is read, and the next save that the host's
// folder refuses starts the copy anew. Throws std::bad_alloc.
bool UserCopyIsCurrent(const UserCopyPaths& copy,
                       const std::string& installedConfigPath);

// True when the installed kest.xml's folder refuses this process's writes
// for want of rights: its save must go to the user's copy.
bool HostFolderRefusesWrites(const std::string& installedConfigPath);

// Starts the copy anew from config, the installed kest.xml as a run
// changed it, whose save beside the host was refused: makes the user's
// folder (with the user's own rights) and saves the tree there under the
// copy's lock, with a record of where the copy lives. False, with a record,
// when the folder cannot be made or the copy saved. Throws std::bad_alloc.
bool SaveAsUserCopy(KestConfig& config, const UserCopyPaths& copy,
                    const std::string& installedConfigPath);

}  // namespace kestnet

#endif  // KESTNET_CORE_USER_COPY_H
