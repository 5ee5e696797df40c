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
  // localtime_r costs more than the rest of a log record; within one second
  // only the milliseconds change, so each thread keeps its last answer.
  thread_local time_t cachedSecond = -1;
  thread_local tm cached{};
  if (now.tv_sec != cachedSecond) {
    localtime_r(&now.tv_sec, &cached);
    cachedSecond = now.tv_sec;
  }
  return LocalTime{cached.tm_year + 1900, cached.tm_mon + 1,
                   cached.tm_mday,        cached.tm_hour,
                   cached.tm_min,         cached.tm_sec,
                   static_cast<int>(now.tv_nsec / 1000000)};
}

}  // namespace kestnet::platform
