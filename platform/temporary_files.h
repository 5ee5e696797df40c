// What a save does with the temporary files beside its target, the same on
// every system (their names: temporary_names.h), over the few file services
// that each system's files.cpp gives below. Internal to platform/.
#ifndef KESTNET_PLATFORM_TEMPORARY_FILES_H
#define KESTNET_PLATFORM_TEMPORARY_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace kestnet::platform {

// Removes the temporaries of path that processes which no longer run left
// behind (a crash during a save); those of a running process stay, and so
// does every old file put aside while path is missing. Never throws: memory
// that runs out stops the sweep, and the next save sweeps again.
void RemoveStaleTemporaries(const std::string& path) noexcept;

// --- Given by win32/files.cpp and posix/files.cpp ------------------------

// The names (without folder) of the files beside path whose names begin
// with path's own and ".tmp."; empty when the folder cannot be listed.
std::vector<std::string> TemporaryNamesBeside(const std::string& path);
// True only when processId names no running process; false for one that
// runs, may not be asked about, or that no save ever had (0).
bool ProcessHasEnded(std::uint32_t processId);
// True when the system says a file or folder is there under path; false
// when it is missing or the system cannot tell.
bool FileIsThere(const std::string& path);
// Removes the file at path; nothing when it cannot.
void RemoveFile(const std::string& path);

}  // namespace kestnet::platform

#endif  // KESTNET_PLATFORM_TEMPORARY_FILES_H
