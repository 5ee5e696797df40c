// Names of the temporary files a save writes beside its target, the same on
// every system: target.tmp.<pid>.<n>, so that a later save can tell whose a
// leftover is. Internal to platform/.
#ifndef KESTNET_PLATFORM_TEMPORARY_NAMES_H
#define KESTNET_PLATFORM_TEMPORARY_NAMES_H

#include <cstdint>
#include <string>

namespace kestnet::platform {

// path.tmp.<processId>.<n> with the next n of this process.
std::string NextTemporaryName(const std::string& path, std::uint32_t processId);

// The folder part of path, with its last separator ('/', or on Windows
// '\' too); "" when path has none.
std::string FolderPart(const std::string& path);

// True when name (a file name without folder) is a temporary of target's
// file name: target.tmp.<pid>.<n>, both decimal; processId is then its pid.
bool IsTemporaryOf(const std::string& target, const std::string& name,
                   std::uint32_t& processId);

}  // namespace kestnet::platform

#endif  // KESTNET_PLATFORM_TEMPORARY_NAMES_H
