#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "library_loader.h"

namespace {
void* library = nullptr;
}

bool LoadKestNet(std::string& error) {
  // By full path beside the program: never through LD_LIBRARY_PATH.
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    error = "cannot read the program's own path";
    return false;
  }
  std::string path(self, static_cast<size_t>(length));
  path = path.substr(0, path.rfind('/') + 1) + "libkestnet.so";
  library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : path;
    return false;
  }
  return true;
}

void* FindKestNetFunction(const char* name) {
  return library != nullptr ? dlsym(library, name) : nullptr;
}
