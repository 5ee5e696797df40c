#include "platform/temporary_files.h"

#include <new>

#include "platform/temporary_names.h"

namespace kestnet::platform {

namespace {

void Sweep(const std::string& path) {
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

}  // namespace

void RemoveStaleTemporaries(const std::string& path) noexcept {
  // It runs after the save's rename, when the new file already has the
  // name: memory that runs out here only leaves the leftovers to the next
  // save, and must not make the save look failed.
  try {
    Sweep(path);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace kestnet::platform
