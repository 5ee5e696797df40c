// Host program name and local time of the POSIX stand-in.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/platform.h"

namespace kestnet::platform {

std::string HostProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // A name that filled the buffer may have been cut: no name beats a wrong one.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

char PathSeparator() { return '/'; }

LocalTime CurrentLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1,
                   local.tm_mday,        local.tm_hour,
                   local.tm_min,         local.tm_sec,
                   static_cast<int>(now.tv_nsec / 1000000)};
}

}  // namespace kestnet::platform
