// Host program name and local time of the POSIX stand-in.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/compiler.h"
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

namespace {

// localtime_r costs more than the rest of a log record; within one second
// only the milliseconds change, so each thread keeps its last answer, in
// initial-exec TLS (no allocation on a thread's first record).
KESTNET_INITIAL_EXEC_TLS thread_local time_t cachedSecond = -1;
KESTNET_INITIAL_EXEC_TLS thread_local LocalTime cachedTime = {};

}  // namespace

LocalTime CurrentLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != cachedSecond) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    cachedTime = LocalTime{local.tm_year + 1900, local.tm_mon + 1,
                           local.tm_mday,        local.tm_hour,
                           local.tm_min,         local.tm_sec,
                           0};
    cachedSecond = now.tv_sec;
  }
  LocalTime time = cachedTime;
  time.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return time;
}

}  // namespace kestnet::platform
