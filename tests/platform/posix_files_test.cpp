// Files of the POSIX stand-in: a kest.xml that is a symbolic link is read
// and replaced at its target and stays a link, the mode of the old file
// stays, a save removes what saves of dead processes left behind, a FIFO
// is refused without waiting for a writer, and the lock file beside
// kest.xml is let go when its holder dies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/lock_holder.h"
#include "support/temp_folder.h"

namespace kestnet::platform {
namespace {

namespace fs = std::filesystem;
using testing::LockHolder;
using testing::ReadFileBytes;
using testing::TempFolder;
using testing::WriteFileBytes;

std::set<std::string> FileNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PosixFilesTest, ASymbolicLinkIsReplacedAtItsTargetAndStaysALink) {
  TempFolder host;
  TempFolder elsewhere;
  const fs::path real = elsewhere.Path() / "real.xml";
  WriteFileBytes(real.string(), "old");
  chmod(real.c_str(), 0640);
  // kest.xml -> ../middle (relative) -> real.xml (absolute).
  const fs::path middle = host.Path() / "middle";
  fs::create_symlink(real, middle);
  fs::create_symlink("middle", host.Path() / "kest.xml");

  ASSERT_TRUE(ReplaceFileContents(host.File("kest.xml"), "new", 3));
  EXPECT_TRUE(fs::is_symlink(host.Path() / "kest.xml"));
  EXPECT_EQ(fs::read_symlink(host.Path() / "kest.xml"), "middle");
  EXPECT_EQ(fs::read_symlink(middle), real);
  EXPECT_EQ(ReadFileBytes(real.string()), "new");
  EXPECT_EQ(ModeOf(real), 0640u);
  EXPECT_EQ(FileNames(host.Path()),
            (std::set<std::string>{"kest.xml", "middle"}));
  EXPECT_EQ(FileNames(elsewhere.Path()), std::set<std::string>{"real.xml"});
}

TEST(PosixFilesTest, ALinkThatLeadsNowhereYetOrInACircle) {
  TempFolder host;
  // Nowhere yet: the save creates the file the link names.
  fs::create_symlink("real.xml", host.Path() / "kest.xml");
  ASSERT_TRUE(ReplaceFileContents(host.File("kest.xml"), "new", 3));
  EXPECT_TRUE(fs::is_symlink(host.Path() / "kest.xml"));
  EXPECT_EQ(ReadFileBytes(host.File("real.xml")), "new");

  // A circle: no file to replace, and nothing is written.
  fs::create_symlink("loop.b", host.Path() / "loop.a");
  fs::create_symlink("loop.a", host.Path() / "loop.b");
  EXPECT_FALSE(ReplaceFileContents(host.File("loop.a"), "x", 1));
  EXPECT_EQ(
      FileNames(host.Path()),
      (std::set<std::string>{"kest.xml", "loop.a", "loop.b", "real.xml"}));
}

std::string ReadText(const std::string& path) {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  if (!ReadWholeFile(path, data, size)) return "(no read)";
  return std::string(data.get(), size);
}

// A load and a save follow a chain of links alike: a kest.xml that loads
// can be saved, and one that is refused for too many links is refused by
// both. The system's own limit (40 on Linux) is the one both keep.
TEST(PosixFilesTest, ALoadAndASaveFollowAChainOfLinksAlike) {
  const struct {
    int links;
    bool followed;
  } cases[] = {{1, true}, {40, true}, {41, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.links) + " links");
    TempFolder host;
    WriteFileBytes(host.File("real.xml"), "old");
    // kest.xml -> link<n-1> -> ... -> link1 -> real.xml
    std::string next = "real.xml";
    for (int i = 1; i < c.links; ++i) {
      const std::string name = "link" + std::to_string(i);
      fs::create_symlink(next, host.Path() / name);
      next = name;
    }
    fs::create_symlink(next, host.Path() / "kest.xml");
    EXPECT_EQ(ReadText(host.File("kest.xml")),
              c.followed ? "old" : "(no read)");
    EXPECT_EQ(ReplaceFileContents(host.File("kest.xml"), "new", 3), c.followed);
    EXPECT_EQ(ReadFileBytes(host.File("real.xml")), c.followed ? "new" : "old");
    EXPECT_TRUE(fs::is_symlink(host.Path() / "kest.xml"));
  }
}

// A FIFO opened for reading waits for a writer: the first export would hang
// for ever. The read refuses it at once; if it waited, a writer comes
// after a few seconds to end the wait, and the test fails.
TEST(PosixFilesTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempFolder host;
  const std::string path = host.File("kest.xml");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::atomic<bool> returned{false};
  std::atomic<bool> hadToWrite{false};
  std::thread writer([&] {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!returned && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (!returned) {
      const int end = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (end >= 0) {
        hadToWrite = true;
        close(end);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_EQ(ReadText(path), "(no read)");
  returned = true;
  writer.join();
  EXPECT_FALSE(hadToWrite) << "the read waited for a writer";
}

// The log is appended with CR LF line ends as on Windows; a FIFO in its
// place is refused at once rather than holding the flush until a reader
// comes (opening a FIFO for writing waits for one).
TEST(PosixFilesTest, TheLogIsAppendedWithCrLfAndAFifoIsRefused) {
  TempFolder host;
  AppendFile* log = PrepareAppendFile(host.File("kestnet.log"));
  ASSERT_TRUE(AppendToFile(log, "one\ntwo\n", 8));
  ASSERT_TRUE(AppendToFile(log, "three\n", 6));
  const std::string lines(10000, '\n');
  ASSERT_TRUE(AppendToFile(log, lines.data(), lines.size()));
  std::ifstream file(host.File("kestnet.log"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(text.substr(0, 17), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(text.size(), 17u + 20000u);
  ReleaseAppendFile(log);

  ASSERT_EQ(mkfifo(host.File("fifo.log").c_str(), 0600), 0);
  AppendFile* fifo = PrepareAppendFile(host.File("fifo.log"));
  EXPECT_FALSE(AppendToFile(fifo, "x\n", 2));
  ReleaseAppendFile(fifo);
}

TEST(PosixFilesTest, ASaveKeepsTheModeOfTheOldFile) {
  TempFolder host;
  WriteFileBytes(host.File("kest.xml"), "old");
  chmod(host.File("kest.xml").c_str(), 0604);
  ASSERT_TRUE(ReplaceFileContents(host.File("kest.xml"), "new", 3));
  EXPECT_EQ(ModeOf(host.File("kest.xml")), 0604u);
}

// A child that has ended and been waited for: its id names no process.
pid_t EndedProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST(PosixFilesTest, ASaveRemovesTheTemporariesOfEndedProcessesOnly) {
  const std::string gone = std::to_string(EndedProcessId());
  const std::string running = std::to_string(getpid());
  TempFolder host;
  const std::set<std::string> kept = {
      "kest.xml",
      "kest.xml.tmp." + running + ".7",  // a save of a running process
      "kest.xml.tmp.1.3",                // init runs, whoever owns it
      "kest.xml.tmp." + gone + ".x",     // not a name a save gives
      "kest.xml.tmp.0.1",                // no process has id 0
      "kest.xml.tmp.4294967292.1",       // no pid_t: a process group
      "other.xml.tmp." + gone + ".0",    // another file's
  };
  for (const std::string& name : kept) WriteFileBytes(host.File(name), "x");
  WriteFileBytes(host.File("kest.xml.tmp." + gone + ".0"), "left");
  WriteFileBytes(host.File("kest.xml.tmp." + gone + ".12"), "left");
  WriteFileBytes(host.File("kest.xml.tmp." + gone + ".13.old"), "left");
  ASSERT_TRUE(ReplaceFileContents(host.File("kest.xml"), "new", 3));
  EXPECT_EQ(FileNames(host.Path()), kept);
}

// A host killed while it holds the lock: the kernel drops its flock.
TEST(PosixFileLockTest, AHolderThatIsKilledLetsGo) {
  TempFolder host;
  const std::string path = host.File("kest.xml");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char held = AcquireFileLock(path, 0) != nullptr ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char held = 0;
  EXPECT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  EXPECT_EQ(held, 'y');
  EXPECT_EQ(AcquireFileLock(path, 50), nullptr);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  FileLock* after = AcquireFileLock(path, 5000);
  EXPECT_NE(after, nullptr);
  ReleaseFileLock(after);
}

// The lock lies beside the file a link leads to, so every link to one file
// meets one lock; it stays through saves and their sweeps, and a link
// planted under its name is never followed.
TEST(PosixFileLockTest, TheLockFileLiesBesideTheFileItself) {
  TempFolder host;
  TempFolder elsewhere;
  const fs::path real = elsewhere.Path() / "real.xml";
  WriteFileBytes(real.string(), "old");
  fs::create_symlink(real, host.Path() / "kest.xml");
  {
    const LockHolder holder(host.File("kest.xml"));
    ASSERT_TRUE(holder.Held());
    EXPECT_FALSE(FileLockGuard(real.string(), 0).Held());
    ASSERT_TRUE(ReplaceFileContents(host.File("kest.xml"), "new", 3));
  }
  EXPECT_EQ(FileNames(host.Path()), std::set<std::string>{"kest.xml"});
  EXPECT_EQ(FileNames(elsewhere.Path()),
            (std::set<std::string>{"real.xml", "real.xml.lock"}));

  // None of these is a lock another process holds: each cannot be made,
  // and says why.
  WriteFileBytes(host.File("victim"), "kept");
  fs::create_symlink("victim", host.Path() / "plain.xml.lock");
  ASSERT_EQ(mkfifo(host.File("fifo.xml.lock").c_str(), 0600), 0);
  fs::create_directory(host.Path() / "folder.xml.lock");
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"plain.xml", "Too many levels of symbolic links"},
      {"fifo.xml", "not a regular file"},
      {"folder.xml", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileLockMiss miss;
    EXPECT_EQ(AcquireFileLock(host.File(c.name), 0, &miss), nullptr);
    EXPECT_FALSE(miss.busy);
    EXPECT_EQ(miss.reason, c.reason);
  }
  EXPECT_EQ(ReadFileBytes(host.File("victim")), "kept");
}

}  // namespace
}  // namespace kestnet::platform
