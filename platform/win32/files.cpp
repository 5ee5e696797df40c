// Files of the Windows build. Paths arrive in UTF-8 and reach every system
// call through WidePath (wide_path.h).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/crlf_text.h"
#include "platform/platform.h"
#include "platform/read_to_end.h"
#include "platform/temporary_files.h"
#include "platform/temporary_names.h"
#include "platform/win32/wide_path.h"

namespace kestnet::platform {

namespace {

// An open file handle, closed on every way out of the scope that opened it,
// a std::bad_alloc's included.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  HANDLE Get() const { return handle_; }
  // Closes now: false when the system reports a failure.
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// An open search of FindFirstFileExW, closed on every way out.
class FileSearch {
 public:
  explicit FileSearch(HANDLE search) : search_(search) {}
  ~FileSearch() {
    if (search_ != INVALID_HANDLE_VALUE) FindClose(search_);
  }
  FileSearch(const FileSearch&) = delete;
  FileSearch& operator=(const FileSearch&) = delete;

  HANDLE Get() const { return search_; }

 private:
  const HANDLE search_;
};

bool WriteAll(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk =
        size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// A new name of our own beside the target, created exclusively so that no
// other file is ever written through; temporary is its system name.
HANDLE CreateTemporaryBeside(const std::string& path,
                             std::wstring& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = WidePath(NextTemporaryName(path, GetCurrentProcessId()));
    const HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
      return file;
    }
  }
  return INVALID_HANDLE_VALUE;
}

// How long a save or a load waits, in all, for a file that another program
// holds. Scanners let go within it; much longer would hold up
// KestNetCleanup.
constexpr ULONGLONG kBusyWaitMilliseconds = 1000;

// The pauses between the tries on a busy file: 10, 20, 40 ... ms, until
// kBusyWaitMilliseconds have gone by since it was made.
class BusyWait {
 public:
  BusyWait() : deadline_(GetTickCount64() + kBusyWaitMilliseconds) {}
  // Sleeps until the next try; false, at once, when the time is up.
  bool PauseBeforeNextTry() {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline_) return false;
    Sleep(static_cast<DWORD>(deadline_ - now < pause_ ? deadline_ - now
                                                      : pause_));
    pause_ *= 2;
    return true;
  }

 private:
  const ULONGLONG deadline_;
  DWORD pause_ = 10;
};

// Failures that another try may mend: editors, backup tools and virus
// scanners open files without delete sharing or lock them for a moment.
// ReplaceFileW reports the same as "could not remove" or, with a backup
// name given, "could not move": both files keep their names then.
bool IsBusy(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
      return true;
    default:
      return false;
  }
}

// Puts replacement in place of target. ReplaceFileW keeps the old file's
// ACL, owner and attributes; the old file goes to backup on the way (the
// form that always leaves a whole file to go back to, and the one that
// ReadWholeFile takes back if the process dies before the second rename),
// and is removed after. Where no target exists (a first save, or one after
// a save cut between its renames), the new file only takes its name.
bool PutInPlace(const std::wstring& from, const std::wstring& to,
                const std::wstring& aside) {
  // A folder is never ours to replace (Wine's ReplaceFileW would move it
  // aside like a file).
  const DWORD attributes = GetFileAttributesW(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  BusyWait wait;
  bool noTarget = false;
  bool oldAside = false;  // the old file waits under the backup name
  for (;;) {
    const BOOL done =
        noTarget
            ? MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)
            : ReplaceFileW(to.c_str(), from.c_str(), aside.c_str(),
                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (done) {
      DeleteFileW(aside.c_str());
      return true;
    }
    const DWORD error = GetLastError();
    // Either way the target's name is free now: the old file is not there
    // (a first save), or it went to backup and the new one did not follow.
    const bool nameFree =
        !noTarget && (error == ERROR_FILE_NOT_FOUND ||
                      error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    oldAside = oldAside || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
    if (nameFree) {
      noTarget = true;
      continue;
    }
    if (!IsBusy(error) || !wait.PauseBeforeNextTry()) {
      // The old file goes back to its name, as it was.
      if (oldAside) MoveFileExW(aside.c_str(), to.c_str(), 0);
      return false;
    }
  }
}

// When a file was last renamed (its change time, which a rename sets and a
// write sets too), then when it was last written: compared in that order.
using RenameAndWriteTimes = std::pair<std::int64_t, std::int64_t>;

bool ReadRenameAndWriteTimes(const std::string& path,
                             RenameAndWriteTimes& times) {
  const HANDLE file =
      CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO info{};
  const bool known = GetFileInformationByHandleEx(file, FileBasicInfo, &info,
                                                  sizeof info) != 0;
  CloseHandle(file);
  times = {info.ChangeTime.QuadPart, info.LastWriteTime.QuadPart};
  return known;
}

// The old file that a save of path put aside last, or "" when there is
// none. Its write time tells when its contents were written, which may be
// long before it was put aside (an installer or a restore keeps a file's
// write time); the change time that the rename set tells when it stopped
// being path. The write time breaks a tie, and decides alone where a file
// system keeps no change time.
std::string NewestAsideOf(const std::string& path) {
  const std::string folder = FolderPart(path);
  std::string newest;
  RenameAndWriteTimes newestTimes{};
  for (const std::string& name : TemporaryNamesBeside(path)) {
    RenameAndWriteTimes times{};
    if (IsAsideOf(path, name) &&
        ReadRenameAndWriteTimes(folder + name, times) &&
        (newest.empty() || times > newestTimes)) {
      newest = name;
      newestTimes = times;
    }
  }
  return newest.empty() ? newest : folder + newest;
}

// ReadWholeFile of the file under that very name, at once; error is the
// system's error when it cannot be opened or read, 0 otherwise.
bool ReadNamedFileOnce(const std::string& path, std::unique_ptr<char[]>& data,
                       std::size_t& size, DWORD& error) {
  error = 0;
  // Shared with every other reader and writer, as the run-time's streams
  // are, and with a save that puts a new file in its place meanwhile.
  const FileHandle opened(
      CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  const HANDLE file = opened.Get();
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all; a
  // device or pipe opens but is no regular file.
  LARGE_INTEGER length{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &length) ||
      static_cast<std::uint64_t>(length.QuadPart) > SIZE_MAX / 2) {
    return false;
  }
  const std::size_t total = static_cast<std::size_t>(length.QuadPart);
  return ReadToEnd(
      path, total,
      [file, &error](char* into, std::size_t room) -> std::int64_t {
        // ReadFile counts in DWORD: a large file is read a GiB at a time.
        const DWORD chunk =
            room > 0x40000000u ? 0x40000000u : static_cast<DWORD>(room);
        DWORD got = 0;
        if (!ReadFile(file, into, chunk, &got, nullptr)) {
          error = GetLastError();
          return -1;
        }
        return got;
      },
      data, size);
}

// ReadNamedFileOnce, tried again for about a second while another program
// holds the file: one that opened it sharing nothing (a backup tool, an
// installer, a virus scanner) or locked a part of it.
bool ReadNamedFile(const std::string& path, std::unique_ptr<char[]>& data,
                   std::size_t& size, DWORD& error) {
  BusyWait wait;
  for (;;) {
    if (ReadNamedFileOnce(path, data, size, error)) return true;
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) ||
        !wait.PauseBeforeNextTry()) {
      return false;
    }
  }
}

}  // namespace

std::vector<std::string> TemporaryNamesBeside(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const FileSearch search(
      FindFirstFileExW(WidePath(path + ".tmp.*").c_str(), FindExInfoBasic,
                       &found, FindExSearchNameMatch, nullptr, 0));
  if (search.Get() == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      names.push_back(NarrowText(CodePage::Utf8, found.cFileName));
    }
  } while (FindNextFileW(search.Get(), &found));
  return names;
}

// OpenProcess fails with ERROR_INVALID_PARAMETER only for an id that no
// process has, and one that may not be opened (another user's) runs.
bool ProcessHasEnded(std::uint32_t processId) {
  if (processId == 0 || processId == GetCurrentProcessId()) return false;
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

bool FileIsThere(const std::string& path) {
  return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveFile(const std::string& path) {
  DeleteFileW(WidePath(path).c_str());
}

std::string PathForRecords(const std::string& path) {
  return NarrowText(CodePage::Ansi, WideText(CodePage::Utf8, path));
}

bool ReadWholeFile(const std::string& path, std::unique_ptr<char[]>& data,
                   std::size_t& size) {
  DWORD error = 0;
  if (ReadNamedFile(path, data, size, error)) return true;
  if (error != ERROR_FILE_NOT_FOUND) return false;
  // ReplaceFileW renames the old file aside before the new one takes its
  // name: a save cut between the two (or running now) leaves the old file
  // whole under its aside name, and the next save puts path in place again.
  const std::string aside = NewestAsideOf(path);
  if (aside.empty()) return false;
  if (ReadNamedFile(aside, data, size, error)) return true;
  // A running save finished meanwhile: its new file has the name now.
  return error == ERROR_FILE_NOT_FOUND &&
         ReadNamedFile(path, data, size, error);
}

bool ReplaceFileContents(const std::string& path, const char* data,
                         std::size_t size) {
  if (path.empty()) return false;
  // Everything that allocates comes before the renames: once the new file
  // has the name, the save has happened, and nothing may fail after it.
  const std::wstring target = WidePath(path);
  const std::wstring aside =
      WidePath(NextAsideName(path, GetCurrentProcessId()));
  std::wstring temporary;
  FileHandle file(CreateTemporaryBeside(path, temporary));
  if (file.Get() == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(file.Get(), data, size) && FlushFileBuffers(file.Get());
  ok = file.Close() && ok;
  // On disk before it takes the name: a crash leaves the old file or the
  // new one, never a part of either.
  ok = ok && PutInPlace(temporary, target, aside);
  if (!ok) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  RemoveStaleTemporaries(path);
  return true;
}

struct AppendFile {
  std::wstring path;
};

AppendFile* PrepareAppendFile(const std::string& path) {
  return new AppendFile{WidePath(path)};
}

void ReleaseAppendFile(AppendFile* file) { delete file; }

// CreateFileW and WriteFile rather than the C run-time's streams: at the
// process's end a thread the system ended may hold their lock.
bool AppendToFile(const AppendFile* file, const char* text,
                  std::size_t length) {
  if (file == nullptr) return false;
  const HANDLE handle =
      CreateFileW(file->path.c_str(), FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool written = GetFileType(handle) == FILE_TYPE_DISK;
  if (written) {
    written = WriteWithCrLf(
        text, length, [handle](const char* bytes, std::size_t count) {
          DWORD done = 0;
          return WriteFile(handle, bytes, static_cast<DWORD>(count), &done,
                           nullptr) != 0 &&
                 done == count;
        });
  }
  CloseHandle(handle);
  return written;
}

namespace {

// One byte far past any end the log reaches: Windows locks are mandatory,
// and the appends, through other handles, write at the end, below it.
constexpr DWORD kLockOffsetHigh = 0x40000000;

bool LockFar(HANDLE handle) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                    0, 1, 0, &at) != 0;
}

}  // namespace

// The lock is on the log itself, through a handle that only a writer of the
// file can open; there is no timed LockFileEx on a synchronous handle, so
// it is tried each millisecond.
AppendFileLock::AppendFileLock(const AppendFile* file, unsigned milliseconds) {
  if (file == nullptr) return;
  const HANDLE handle =
      CreateFileW(file->path.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (;;) {
      if (LockFar(handle)) {
        handle_ = reinterpret_cast<std::intptr_t>(handle);
        return;
      }
      if (GetLastError() != ERROR_LOCK_VIOLATION ||
          GetTickCount64() >= deadline) {
        break;
      }
      Sleep(1);
    }
  }
  CloseHandle(handle);
}

// Closing the handle lets go of its lock.
AppendFileLock::~AppendFileLock() {
  if (Held()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace kestnet::platform
