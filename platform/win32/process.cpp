// Host program name and local time of the Windows build.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/wide_path.h"

namespace kestnet::platform {

std::string HostProgramPath() {
  // The main module (NULL), not this library. The buffer grows until the
  // name fits: a host may live in a folder past MAX_PATH. A name that fills
  // the buffer was cut, and the system's own limit is 32767 units.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(name.size());
    const DWORD length = GetModuleFileNameW(nullptr, &name[0], size);
    if (length == 0) return {};
    if (length < size) {
      name.resize(length);
      break;
    }
    if (size > 32768) return {};
    name.assign(size * 2, L'\0');
  }
  // A name that does not come back the same from UTF-8 (a lone surrogate)
  // would open another file: no name beats a wrong one.
  std::string path = NarrowText(CodePage::Utf8, name);
  if (WideText(CodePage::Utf8, path) != name) return {};
  return path;
}

char PathSeparator() { return '\\'; }

LocalTime CurrentLocalTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                   now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace kestnet::platform
