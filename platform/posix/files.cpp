// Files of the POSIX stand-in.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crlf_text.h"
#include "platform/platform.h"
#include "platform/posix/link_target.h"
#include "platform/read_to_end.h"
#include "platform/temporary_files.h"
#include "platform/temporary_names.h"

namespace kestnet::platform {

namespace {

// An open file descriptor, closed on every way out of the scope that opened
// it, a std::bad_alloc's included.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int Get() const { return fd_; }
  // Closes now: false when close reports a failure (a write that did not
  // reach the disk).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// An open folder listing, closed on every way out.
class FolderListing {
 public:
  explicit FolderListing(DIR* entries) : entries_(entries) {}
  ~FolderListing() {
    if (entries_ != nullptr) closedir(entries_);
  }
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  DIR* Get() const { return entries_; }

 private:
  DIR* const entries_;
};

bool WriteAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(file, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// A name of our own beside the target, created exclusively so that no
// other file (or a planted link) is ever written through.
int CreateTemporaryBeside(const std::string& path, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = NextTemporaryName(path, static_cast<std::uint32_t>(getpid()));
    const int file =
        open(temporary.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file >= 0 || errno != EEXIST) return file;
  }
  return -1;
}

}  // namespace

std::vector<std::string> TemporaryNamesBeside(const std::string& path) {
  std::vector<std::string> names;
  const std::string folder = FolderPart(path);
  const std::string prefix = path.substr(folder.size()) + ".tmp.";
  const FolderListing entries(opendir(folder.empty() ? "." : folder.c_str()));
  if (entries.Get() == nullptr) return names;
  while (const dirent* entry = readdir(entries.Get())) {
    if (entry->d_type != DT_DIR &&
        std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
      names.emplace_back(entry->d_name);
    }
  }
  return names;
}

// kill(owner, 0) fails with ESRCH only when no process runs as owner; EPERM
// means another user's process runs. An owner no pid_t can hold (0, or past
// INT_MAX) was never one of ours, so its file stays.
bool ProcessHasEnded(std::uint32_t processId) {
  if (processId == 0 || processId > static_cast<std::uint32_t>(INT_MAX)) {
    return false;
  }
  return kill(static_cast<pid_t>(processId), 0) != 0 && errno == ESRCH;
}

bool FileIsThere(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

std::string PathForRecords(const std::string& path) { return path; }

bool ReadWholeFile(const std::string& path, std::unique_ptr<char[]>& data,
                   std::size_t& size) {
  const std::string target = LinkTarget(path);
  if (target.empty()) return false;
  // Without O_NONBLOCK a FIFO would wait for a writer, for ever; a regular
  // file reads the same either way, and only a regular file is read.
  const Descriptor file(
      open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (file.Get() < 0) return false;
  struct stat info {};
  if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const std::size_t length = static_cast<std::size_t>(info.st_size);
  return ReadToEnd(
      path, length,
      [fd = file.Get()](char* into, std::size_t room) -> std::int64_t {
        for (;;) {
          const ssize_t got = ::read(fd, into, room);
          if (got >= 0 || errno != EINTR) return got;
        }
      },
      data, size);
}

bool ReplaceFileContents(const std::string& path, const char* data,
                         std::size_t size) {
  const std::string target = LinkTarget(path);
  if (target.empty()) return false;
  // Everything that allocates comes before the rename: once the new file
  // has the name, the save has happened, and nothing may fail after it.
  const std::string folderPart = FolderPart(target);
  const std::string folderName = folderPart.empty() ? "." : folderPart;
  std::string temporary;
  Descriptor file(CreateTemporaryBeside(target, temporary));
  if (file.Get() < 0) return false;
  struct stat old {};
  if (stat(target.c_str(), &old) == 0) fchmod(file.Get(), old.st_mode & 07777);
  bool ok = WriteAll(file.Get(), data, size) && fsync(file.Get()) == 0;
  ok = file.Close() && ok;
  ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  // The new name must reach the disk too, or a crash could bring back the
  // old file after the caller was told the save succeeded.
  const Descriptor folder(
      open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() >= 0) fsync(folder.Get());
  RemoveStaleTemporaries(target);
  return true;
}

struct AppendFile {
  std::string path;
  std::string lockPath;  // path.lock
};

AppendFile* PrepareAppendFile(const std::string& path) {
  return new AppendFile{path, path + ".lock"};
}

void ReleaseAppendFile(AppendFile* file) { delete file; }

bool AppendToFile(const AppendFile* file, const char* text,
                  std::size_t length) {
  if (file == nullptr) return false;
  // Without blocking: a FIFO in the log's place must not hold the flush.
  const int fd =
      open(file->path.c_str(),
           O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return false;
  struct stat status {};
  bool written = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (written) {
    written =
        WriteWithCrLf(text, length, [fd](const char* bytes, std::size_t count) {
          while (count > 0) {
            const ssize_t done = write(fd, bytes, count);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return false;
            bytes += done;
            count -= static_cast<std::size_t>(done);
          }
          return true;
        });
  }
  close(fd);
  return written;
}

namespace {

std::int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The descriptor the lock of file is taken on. The lock file has write
// rights only (0222 less the umask: the rights to write the log that this
// process would give it): a reader's descriptor could hold an flock as well
// as a writer's. Never through a link planted under its name, never waiting
// on a FIFO. Where it cannot be opened for writing (a folder this process
// cannot write in, a lock file another writer made for itself alone), the
// log itself, opened as AppendToFile opens it.
int OpenAppendLock(const AppendFile& file) {
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC;
  const int lock = open(file.lockPath.c_str(), flags | O_NOFOLLOW, 0222);
  if (lock >= 0) return lock;
  return open(file.path.c_str(), flags | O_APPEND, 0666);
}

}  // namespace

// flock has no timed wait: it is tried each millisecond. The holders it
// waits for (another process appending one block to the log) keep it for
// milliseconds.
AppendFileLock::AppendFileLock(const AppendFile* file, unsigned milliseconds) {
  if (file == nullptr) return;
  const int fd = OpenAppendLock(*file);
  if (fd < 0) return;
  const std::int64_t deadline = MonotonicMilliseconds() + milliseconds;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      handle_ = fd;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || MonotonicMilliseconds() >= deadline) break;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  close(fd);
}

// Closing the descriptor lets go of its flock.
AppendFileLock::~AppendFileLock() {
  if (Held()) close(static_cast<int>(handle_));
}

}  // namespace kestnet::platform
