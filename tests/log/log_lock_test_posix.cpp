// The LogLock against another local user: one who may read kestnet.log,
// and every file of the system temp folder, takes a shared flock on each
// through a read-only descriptor (an flock needs no more). The host's
// flush must still write. Run as root, the other user is "nobody" in a
// child process; otherwise the child is this user, whose read-only
// descriptors are what another user could get.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log/logger.h"
#include "support/temp_folder.h"

namespace kestnet {
namespace {

using testing::ReadFileBytes;
using testing::TempFolder;
using testing::WriteFileBytes;

constexpr uid_t kNobody = 65534;

// Starts a child that holds a shared flock on every one of paths it can
// open to read, until Stop(). Ready() once it has tried them all.
class Squatter {
 public:
  explicit Squatter(const std::vector<std::string>& paths) {
    if (pipe(ready_) != 0 || pipe(stop_) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ready_[0]);
      close(stop_[1]);
      if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        _exit(3);
      }
      for (const std::string& path : paths) {
        const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK, 0644);
        if (fd >= 0) flock(fd, LOCK_SH | LOCK_NB);  // kept until the exit
      }
      char done = 1;
      if (write(ready_[1], &done, 1) != 1) _exit(4);
      while (read(stop_[0], &done, 1) > 0) {
      }
      _exit(0);
    }
    close(ready_[1]);
    close(stop_[0]);
  }
  ~Squatter() { Stop(); }
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;

  bool Ready() {
    char done = 0;
    return child_ > 0 && read(ready_[0], &done, 1) == 1;
  }
  // Lets the child end and waits for it; its exit status.
  int Stop() {
    if (child_ <= 0) return -1;
    close(stop_[1]);
    close(ready_[0]);
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int ready_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  pid_t child_ = -1;
};

// The files of the log in the host's folder, and the lock file the log
// had in the temp folder, taken by the other user (who may make it).
std::vector<std::string> SquattedPaths(const TempFolder& folder) {
  return {folder.File("kestnet.log"), folder.File("kestnet.log.lock"),
          (std::filesystem::temp_directory_path() /
           "kestnet-Global_XXX_LOG_H_XXX_.lock")
              .string()};
}

TEST(LogLockTest, AnotherUsersReadOnlyLocksLeaveTheLogWritten) {
  TempFolder folder;
  std::filesystem::permissions(folder.Path(),
                               std::filesystem::perms::owner_all |
                                   std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_read |
                                   std::filesystem::perms::others_exec);
  Logger* logger = Logger::Instance();
  logger->ClearForTests();
  logger->SetLogPathForTests(folder.File("kestnet.log"));
  // A log that exists and that everyone may read, as most do.
  WriteFileBytes(folder.File("kestnet.log"), "");
  logger->Append("first\n");
  logger->Flush();
  ASSERT_EQ(ReadFileBytes(folder.File("kestnet.log")), "first\r\n");

  Squatter squatter(SquattedPaths(folder));
  ASSERT_TRUE(squatter.Ready());
  logger->Append("second\n");
  logger->Flush();
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")), "first\r\nsecond\r\n");
  EXPECT_EQ(logger->BufferedTextForTests(), "");
  EXPECT_EQ(squatter.Stop(), 0);
  logger->ClearForTests();
}

}  // namespace
}  // namespace kestnet
