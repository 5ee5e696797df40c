#include "platform/temporary_files.h"

#include "platform/temporary_names.h"

namespace kestnet::platform {

void RemoveStaleTemporaries(const std::string& path) {
  const std::string folder = FolderPart(path);
  for (const std::string& name : TemporaryNamesBeside(path)) {
    std::uint32_t owner = 0;
    if (IsTemporaryOf(path, name, owner) && ProcessHasEnded(owner)) {
      RemoveFile(folder + name);
    }
  }
}

}  // namespace kestnet::platform
