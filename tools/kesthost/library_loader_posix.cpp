/*
 * Loads the library from the running program's folder with dlopen and keeps its handle in one
 * variable, which the export lookup and the unload share. LoadKestNet must succeed before
 * FindKestNetFunction can find anything. ReadBesideProgram needs only the folder, not the handle.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "library_loader.h"

namespace {

void* library = nullptr;

// The folder of the running program, with its trailing '/'; empty when the
// system does not tell.
std::string ProgramFolder() {
  char self[PATH_MAX];
  // readlink writes no terminator, so the returned length bounds the string.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return std::string();
  const std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1);
}

std::string LibraryPath() {
  const std::string folder = ProgramFolder();
  return folder.empty() ? folder : folder + "libkestnet.so";
}

}  // namespace

bool LoadKestNet(std::string& error) {
  // By full path beside the program: never through LD_LIBRARY_PATH.
  const std::string path = LibraryPath();
  if (path.empty()) {
    error = "cannot read the program's own path";
    return false;
  }
  // RTLD_NOW makes an unresolved symbol fail here rather than at a later call.
  library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : path;
    return false;
  }
  return true;
}

void UnloadKestNet() {
  if (library != nullptr) dlclose(library);
  // Makes a second unload do nothing and later lookups return nullptr.
  library = nullptr;
}

const void* KestNetModule() { return library; }

bool KestNetInProcess() {
  // RTLD_NOLOAD loads nothing, but a handle it returns holds a reference, which dlclose gives
  // back.
  void* loaded = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (loaded != nullptr) dlclose(loaded);
  return loaded != nullptr;
}

void* FindKestNetFunction(const char* name) {
  return library != nullptr ? dlsym(library, name) : nullptr;
}

std::string ReadBesideProgram(const char* name) {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return std::string();
  std::ifstream file(folder + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
