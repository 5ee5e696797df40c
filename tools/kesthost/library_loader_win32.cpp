#include <windows.h>

#include <string>

#include "library_loader.h"

namespace {

HMODULE library = nullptr;

// The folder of the running program, with its trailing '\', in UTF-16 and
// at any length; empty when the system does not tell.
std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // cut short: ask again with more room
  }
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

// A full path in the form the file calls take past MAX_PATH.
std::wstring LongForm(const std::wstring& path) {
  if (path.size() < MAX_PATH || path.compare(0, 4, L"\\\\?\\") == 0) {
    return path;
  }
  if (path.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

}  // namespace

bool LoadKestNet(std::string& error) {
  // Only the program's own folder and System32: no current-folder planting.
  library = LoadLibraryExA(
      "kestnet.dll", nullptr,
      LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) {
    error = "LoadLibraryExA(kestnet.dll) failed, error " +
            std::to_string(GetLastError());
    return false;
  }
  return true;
}

void UnloadKestNet() {
  if (library != nullptr) FreeLibrary(library);
  library = nullptr;
}

const void* KestNetModule() { return library; }

bool KestNetInProcess() { return GetModuleHandleW(L"kestnet.dll") != nullptr; }

void* FindKestNetFunction(const char* name) {
  return library != nullptr
             ? reinterpret_cast<void*>(GetProcAddress(library, name))
             : nullptr;
}

std::string ReadBesideProgram(const char* name) {
  std::wstring path = ProgramFolder();
  if (path.empty()) return std::string();
  for (const char* c = name; *c != '\0'; ++c) path += static_cast<wchar_t>(*c);
  const HANDLE file =
      CreateFileW(LongForm(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char block[65536];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) {
    bytes.append(block, got);
  }
  CloseHandle(file);
  return bytes;
}
