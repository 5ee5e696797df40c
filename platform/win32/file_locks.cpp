// File locks of the Windows build: a machine-wide named mutex per file.
// Its name is a hash of the file's normalised full path, so that every
// process meets the same mutex however it spells the path ('/' or '\',
// "." and "..", a relative path, case, a short 8.3 name, a junction or a
// mapped drive for a folder), and so that the name is a valid object name
// whatever the path holds (a '\' in a name would ask for a namespace). A
// mutex whose owner died is handed to the next waiter (WAIT_ABANDONED):
// the save it guarded leaves the old file or the new, whole, so the next
// holder takes it as it is.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/win32/wide_path.h"

namespace kestnet::platform {

struct FileLock {
  HANDLE mutex;
};

namespace {

// The system's name for folder, through its junctions, links, short names
// and mapped drives ("\\?\C:\..." or "\\?\UNC\server\share\..."); "" when
// it cannot be asked.
std::wstring FinalFolderName(const std::wstring& folder) {
  const HANDLE handle =
      CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  // Closed on every way out, a std::bad_alloc's included.
  const struct Closer {
    HANDLE handle;
    ~Closer() { CloseHandle(handle); }
  } closer{handle};
  std::wstring name(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(
        handle, &name[0], static_cast<DWORD>(name.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) break;
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    name.assign(length + 1, L'\0');  // too small: length is what it needs
  }
  return {};
}

// path as one text for every spelling of the file: the final name of its
// folder (its full path where the folder cannot be asked) and its own
// name, without the \\?\ prefix, in upper case as file names compare. ""
// when path is empty or does not convert.
std::wstring NormalisedPath(const std::string& path) {
  const std::wstring full = FullPathName(WidePath(path));
  const std::size_t cut = full.rfind(L'\\');
  if (cut == std::wstring::npos || cut + 1 == full.size()) return {};
  std::wstring normal = FinalFolderName(full.substr(0, cut + 1));
  if (normal.empty()) {
    normal = full;
  } else {
    if (normal.back() != L'\\') normal += L'\\';
    normal += full.substr(cut + 1);
  }
  if (normal.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    normal = L"\\\\" + normal.substr(8);
  } else if (normal.compare(0, 4, L"\\\\?\\") == 0) {
    normal = normal.substr(4);
  }
  std::wstring upper(normal.size(), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, normal.c_str(),
                    static_cast<int>(normal.size()), &upper[0],
                    static_cast<int>(upper.size()), nullptr, nullptr,
                    0) != static_cast<int>(upper.size())) {
    return {};
  }
  return upper;
}

// "Global\kestnet-file-" and the 64-bit FNV-1a hash of the normalised path
// in hex: machine-wide, so processes of every session meet. Two files whose
// hashes collide merely share a lock.
std::wstring LockName(const std::string& path) {
  const std::wstring normal = NormalisedPath(path);
  if (normal.empty()) return {};
  std::uint64_t hash = 14695981039346656037ull;
  for (const wchar_t unit : normal) {
    for (int shift = 0; shift < 16; shift += 8) {
      hash ^= (static_cast<std::uint16_t>(unit) >> shift) & 0xFF;
      hash *= 1099511628211ull;
    }
  }
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring name = L"Global\\kestnet-file-";
  for (int shift = 60; shift >= 0; shift -= 4)
    name += kHex[(hash >> shift) & 0xF];
  return name;
}

// The system's reason for error, as a record can show it in any code page.
std::string SystemReason(DWORD error) {
  return "system error " + std::to_string(error);
}

}  // namespace

FileLock* AcquireFileLock(const std::string& path,
                          std::uint32_t waitMilliseconds, FileLockMiss* miss) {
  FileLockMiss ignored;
  FileLockMiss& why = miss != nullptr ? *miss : ignored;
  why = FileLockMiss();
  const std::wstring name = LockName(path);
  if (name.empty()) {
    why.reason = "its full name cannot be had";
    return nullptr;
  }
  // Made before the mutex, so that nothing can fail once it is held.
  auto lock = std::make_unique<FileLock>();
  lock->mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (lock->mutex == nullptr) {
    why.reason = SystemReason(GetLastError());
    return nullptr;
  }
  const DWORD waited = WaitForSingleObject(lock->mutex, waitMilliseconds);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return lock.release();
  const DWORD error = GetLastError();
  CloseHandle(lock->mutex);
  why.busy = waited == WAIT_TIMEOUT;
  if (!why.busy) why.reason = SystemReason(error);
  return nullptr;
}

void ReleaseFileLock(FileLock* lock) {
  if (lock == nullptr) return;
  ReleaseMutex(lock->mutex);
  CloseHandle(lock->mutex);
  delete lock;
}

}  // namespace kestnet::platform
