#include "platform/temporary_files.h"

#include "platform/temporary_names.h"

namespace kestnet::platform {

void RemoveStaleTemporaries(const std::string& path) {
  const std::string folder = FolderPart(path);
  for (const std::string& name : TemporaryNamesBeside(path)) {
    std::uint32_t owner = 0;
    if (!IsTemporaryOf(path, name, owner) || !ProcessHasEnded(owner)) {
      continue;
    }
    // While path is missing, a file put aside may be its only copy: another
    // save moved it aside and died before its new file took the name. Its
    // owner is gone, so the file can no longer change; path is asked last,
    // just before the removal.
    if (IsAsideOf(path, name) && !FileIsThere(path)) continue;
    RemoveFile(folder + name);
  }
}

}  // namespace kestnet::platform
