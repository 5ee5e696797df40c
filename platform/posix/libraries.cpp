// Run-time libraries of the POSIX stand-in: only the host program's folder
// is searched, by full path, so neither the current folder nor
// LD_LIBRARY_PATH can slip in another library.
#include <dlfcn.h>

#include "platform/platform.h"

namespace kestnet::platform {

Library* LoadLibraryBesideHost(const char* stem) {
  const std::string folder = HostFolder();
  if (stem == nullptr || folder.empty()) return nullptr;
  const std::string path = folder + "lib" + stem + ".so";
  return static_cast<Library*>(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* FindLibraryFunction(Library* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

}  // namespace kestnet::platform
