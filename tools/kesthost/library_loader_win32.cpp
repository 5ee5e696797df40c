#include <windows.h>

#include "library_loader.h"

namespace {
HMODULE library = nullptr;
}

bool LoadKestNet(std::string& error) {
  // Only the program's own folder and System32: no current-folder planting.
  library = LoadLibraryExA("kestnet.dll", nullptr,
                           LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                               LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) {
    error = "LoadLibraryExA(kestnet.dll) failed, error " +
            std::to_string(GetLastError());
    return false;
  }
  return true;
}

void* FindKestNetFunction(const char* name) {
  return library != nullptr
             ? reinterpret_cast<void*>(GetProcAddress(library, name))
             : nullptr;
}
