// Names of the temporary files a save writes beside its target, the same on
// every system: target.tmp.<pid>.<n>, so that a later save can tell whose a
// leftover is, and target.tmp.<pid>.<n>.old for the old file that a save on
// Windows puts aside on the way, so that a read can tell it from a new file
// that may have been cut short. Internal to platform/.
#ifndef KESTNET_PLATFORM_TEMPORARY_NAMES_H
#define KESTNET_PLATFORM_TEMPORARY_NAMES_H

#include <cstdint>
#include <string>

namespace kestnet::platform {

// path.tmp.<processId>.<n> with the next n of this process.
std::string NextTemporaryName(const std::string& path, std::uint32_t processId);
// The same with ".old" after it: the name for the old file put aside.
std::string NextAsideName(const std::string& path, std::uint32_t processId);

// The folder part of path, with its last separator ('/', or on Windows
// '\' too); "" when path has none.
std::string FolderPart(const std::string& path);

// True when name (a file name without folder) is a temporary of target's
// file name: target.tmp.<pid>.<n> or target.tmp.<pid>.<n>.old, both numbers
// decimal; processId is then its pid.
bool IsTemporaryOf(const std::string& target, const std::string& name,
                   std::uint32_t& processId);
// True when name is target.tmp.<pid>.<n>.old: an old file put aside, whole.
bool IsAsideOf(const std::string& target, const std::string& name);

}  // namespace kestnet::platform

#endif  // KESTNET_PLATFORM_TEMPORARY_NAMES_H
