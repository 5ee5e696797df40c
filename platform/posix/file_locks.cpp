// File locks of the POSIX stand-in: an flock on a lock file beside the
// file. The kernel drops an flock when its holder dies, as Windows hands an
// abandoned mutex to the next waiter. Each lock opens the lock file anew,
// and flocks of two open files conflict even within one process, so the
// threads of a process wait for each other too.
//
// The lock file is never removed: a process that removed it while another
// waited on it would leave the two holding locks on different files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/posix/link_target.h"

namespace kestnet::platform {

struct FileLock {
  int file;
};

namespace {

std::int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool RefusedForRights(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// The reason errno gives, as the system words it.
std::string SystemReason(int error) {
  char text[256] = "";
  // The GNU form returns its text, which need not be the buffer.
  return strerror_r(error, text, sizeof text);
}

// The lock file of path, opened: never through a link planted under its
// name, never waiting on a FIFO, and read-only where another user made it
// or the folder is read-only (an flock needs no write access). -1, with the
// reason in miss, when it cannot be opened or is no regular file; refused
// is then set when it could not be made for want of rights.
int OpenLockFile(const std::string& path, FileLockMiss& miss, bool& refused) {
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int file = open(path.c_str(), O_RDWR | O_CREAT | flags, 0666);
  refused = file < 0 && RefusedForRights(errno);
  if (refused) {
    file = open(path.c_str(), O_RDONLY | flags);
    refused = file < 0 && errno == ENOENT;
  }
  if (file < 0) {
    miss.reason = SystemReason(errno);
    return -1;
  }
  struct stat info {};
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(file);
    miss.reason = "not a regular file";
    return -1;
  }
  return file;
}

// Takes the flock within waitMilliseconds: 0 when taken, EWOULDBLOCK when
// the wait ran out, the error otherwise. flock has no time limit of its
// own: it is tried again after 1, 2, 4 ... ms, 50 ms apart at the most.
int LockWithin(int file, std::uint32_t waitMilliseconds) {
  const std::int64_t deadline = MonotonicMilliseconds() + waitMilliseconds;
  std::int64_t pause = 1;
  for (;;) {
    if (flock(file, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    const std::int64_t left = deadline - MonotonicMilliseconds();
    if (left <= 0) return EWOULDBLOCK;
    const std::int64_t sleep = pause < left ? pause : left;
    const timespec span{static_cast<time_t>(sleep / 1000),
                        static_cast<long>(sleep % 1000) * 1000000};
    nanosleep(&span, nullptr);
    pause = pause * 2 < 50 ? pause * 2 : 50;
  }
}

}  // namespace

FileLock* AcquireFileLock(const std::string& path,
                          std::uint32_t waitMilliseconds, FileLockMiss* miss) {
  FileLockMiss ignored;
  FileLockMiss& why = miss != nullptr ? *miss : ignored;
  why = FileLockMiss();
  const std::string target = LinkTarget(path);
  if (target.empty()) {
    why.reason = "its symbolic links cannot be followed";
    return nullptr;
  }
  // Made before the file is opened, so that nothing can fail once it is.
  auto lock = std::make_unique<FileLock>();
  bool refused = false;
  lock->file = OpenLockFile(target + ".lock", why, refused);
  // No lock file can be made, so no save of this process can be made there
  // either: nothing to guard.
  if (lock->file < 0 && refused) {
    why = FileLockMiss();
    return lock.release();
  }
  if (lock->file < 0) return nullptr;
  const int error = LockWithin(lock->file, waitMilliseconds);
  if (error == 0) return lock.release();
  close(lock->file);  // closing lets go of an flock taken
  why.busy = error == EWOULDBLOCK;
  if (!why.busy) why.reason = SystemReason(error);
  return nullptr;
}

void ReleaseFileLock(FileLock* lock) {
  if (lock == nullptr) return;
  if (lock->file >= 0) close(lock->file);
  delete lock;
}

}  // namespace kestnet::platform
