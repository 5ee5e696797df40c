// Host program name and local time of the Windows build.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace kestnet::platform {

std::string HostProgramPath() {
  char buffer[MAX_PATH];
  // The main module (NULL), not this library. A name that filled the
  // buffer was cut: no name beats a wrong one.
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::string(buffer, length);
}

char PathSeparator() { return '\\'; }

LocalTime CurrentLocalTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                   now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace kestnet::platform
