// The user's own folder on Windows, and whether a folder refuses this
// process's writes.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/temporary_names.h"
#include "platform/user_state_base.h"
#include "platform/win32/wide_path.h"

namespace kestnet::platform {

namespace {

std::string WithSeparator(const std::wstring& folder) {
  std::string path = NarrowText(CodePage::Utf8, folder);
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

// The known folder follows a redirected profile; the variable is what a
// process whose shell cannot answer still has.
std::string UserStateBase() {
  PWSTR known = nullptr;
  std::string base;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY,
                                     nullptr, &known))) {
    base = WithSeparator(known);
  }
  CoTaskMemFree(known);
  if (!base.empty()) return base;
  std::wstring value(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetEnvironmentVariableW(
        L"LOCALAPPDATA", &value[0], static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      // Only a full path: a relative one would move with the current
      // folder.
      if (value.size() < 3 || value[1] != L':' || value[2] != L'\\') {
        if (value.compare(0, 2, L"\\\\") != 0) return {};
      }
      return WithSeparator(value);
    }
    value.assign(length, L'\0');  // too small: length is what it needs
  }
  return {};
}

bool MakeUserFolder(const std::string& folder) {
  std::wstring wide = WidePath(folder);
  while (!wide.empty() && wide.back() == L'\\') wide.pop_back();
  if (wide.empty()) return false;
  // Each folder on the way that is missing, then folder: each inherits the
  // ACL of the profile folder it is made in, which only its user may write.
  // A part that is no folder to make (the drive, the \\?\ prefix, a share)
  // or one already there fails harmlessly; what counts is the end.
  for (std::size_t next = wide.find(L'\\'); next != std::wstring::npos;
       next = wide.find(L'\\', next + 1)) {
    if (next > 0) CreateDirectoryW(wide.substr(0, next).c_str(), nullptr);
  }
  CreateDirectoryW(wide.c_str(), nullptr);
  return IsFolder(wide);
}

bool FolderRefusesWrites(const std::string& folder) {
  const std::string probe =
      NextTemporaryName(folder + "kest.xml",
                        static_cast<std::uint32_t>(GetCurrentProcessId()));
  const HANDLE file =
      CreateFileW(WidePath(probe).c_str(), GENERIC_WRITE, 0, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                  nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  const DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}

}  // namespace kestnet::platform
