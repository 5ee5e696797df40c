// Files of the Windows build. Paths arrive in the ANSI code page.
#define WIN32_LEAN_AND_MEAN
#include <share.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "platform/platform.h"

namespace kestnet::platform {

namespace {

std::wstring AnsiToWidePath(const std::string& path) {
  const int length = static_cast<int>(path.size());
  const int units =
      NarrowToWide(CodePage::Ansi, path.data(), length, nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  if (NarrowToWide(CodePage::Ansi, path.data(), length, &wide[0], units) !=
      units) {
    return {};
  }
  return wide;
}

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
// other file is ever written through.
HANDLE CreateTemporaryBeside(const std::wstring& path,
                             std::wstring& temporary) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = path + L".tmp." + std::to_wstring(GetCurrentProcessId()) +
                L"." + std::to_wstring(counter.fetch_add(1));
    const HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
      return file;
    }
  }
  return INVALID_HANDLE_VALUE;
}

#if KESTNET_TEST_SEAMS
void (*readHook)(const std::string& path) = nullptr;
#endif

}  // namespace

bool ReadWholeFile(const std::string& path, std::unique_ptr<char[]>& data,
                   std::size_t& size) {
  // Shared with every other reader and writer, as the run-time's streams
  // are, and with a save that puts a new file in its place meanwhile.
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all; a
  // device or pipe opens but is no regular file.
  LARGE_INTEGER length{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &length) ||
      static_cast<std::uint64_t>(length.QuadPart) > SIZE_MAX / 2) {
    CloseHandle(file);
    return false;
  }
  const std::size_t total = static_cast<std::size_t>(length.QuadPart);
#if KESTNET_TEST_SEAMS
  if (readHook != nullptr) readHook(path);
#endif
  std::unique_ptr<char[]> buffer(
      new (std::nothrow) char[total > 0 ? total : 1]);
  if (!buffer) {
    CloseHandle(file);
    return false;
  }
  // A read may bring less than asked without the file ending: read on to
  // the end, which must come exactly at the size taken above.
  bool whole = true;
  std::size_t done = 0;
  for (;;) {
    char past = 0;  // a byte past the size: there must be none
    const bool full = done == total;
    const std::size_t left = total - done;
    const DWORD chunk = full                 ? 1
                        : left > 0x40000000u ? 0x40000000u
                                             : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(file, full ? &past : buffer.get() + done, chunk, &got,
                  nullptr)) {
      whole = false;
      break;
    }
    if (got == 0) break;
    if (full) {
      whole = false;
      break;
    }
    done += got;
  }
  CloseHandle(file);
  if (!whole || done != total) return false;
  data = std::move(buffer);
  size = done;
  return true;
}

bool ReplaceFileContents(const std::string& path, const char* data,
                         std::size_t size) {
  const std::wstring target = AnsiToWidePath(path);
  if (target.empty()) return false;
  std::wstring temporary;
  const HANDLE file = CreateTemporaryBeside(target, temporary);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(file, data, size) && FlushFileBuffers(file);
  ok = CloseHandle(file) && ok;
  // One step, and on disk before we return: a crash leaves the old file or
  // the new one, never a part of either.
  ok = ok && MoveFileExW(temporary.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(temporary.c_str());
  return ok;
}

bool CanOpenForReading(const std::string& path) {
  std::FILE* file = _fsopen(path.c_str(), "r", _SH_DENYNO);
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

bool WriteTextFile(const std::string& path, const char* mode, const char* text,
                   std::size_t length) {
  if (mode == nullptr) return false;
  // "t" whatever the run-time's default file mode: the run-time stores each
  // "\n" as CR LF.
  std::string textMode = mode;
  if (textMode.find_first_of("bt") == std::string::npos) textMode += 't';
  std::FILE* file = _fsopen(path.c_str(), textMode.c_str(), _SH_DENYNO);
  if (file == nullptr) return false;
  if (text != nullptr && length > 0) std::fwrite(text, 1, length, file);
  std::fclose(file);
  return true;
}

#if KESTNET_TEST_SEAMS
void SetReadHookForTests(void (*hook)(const std::string& path)) {
  readHook = hook;
}
#endif

}  // namespace kestnet::platform
