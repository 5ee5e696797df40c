// A save on a full file system: KestConfig reports "save xml failed", the
// old kest.xml stays as it was and no temporary file is left beside it.
//
// The file system is a small tmpfs that the test mounts over a folder of its
// own (root, as in CI) and unmounts again; where mounting is not allowed, a
// file size limit (RLIMIT_FSIZE, with SIGXFSZ ignored) stands in for it.
// POSIX only.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "config_fixture.h"

namespace kestnet {
namespace {

// Room for the old file but not for the tip the test adds.
constexpr std::size_t kRoomBytes = 64 * 1024;
constexpr std::size_t kTipBytes = 4 * kRoomBytes;

// Makes writes into folder fail for want of room, and undoes it on
// destruction.
class FullFileSystem {
 public:
  explicit FullFileSystem(const std::string& folder) : folder_(folder) {
    const std::string options = "size=" + std::to_string(kRoomBytes);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      how_ = "tmpfs";
    }
  }
  ~FullFileSystem() {
    if (limited_) {
      setrlimit(RLIMIT_FSIZE, &saved_);
      signal(SIGXFSZ, savedSignal_);
    }
    if (how_ == "tmpfs") umount2(folder_.c_str(), MNT_DETACH);
  }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  // Called once the old file is in place: without a tmpfs, from here on no
  // file may grow past kRoomBytes.
  void Fill() {
    if (!how_.empty()) return;
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = kRoomBytes;
    savedSignal_ = signal(SIGXFSZ, SIG_IGN);
    limited_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    how_ = limited_ ? "RLIMIT_FSIZE" : "";
  }
  // "tmpfs" or "RLIMIT_FSIZE"; "" when neither could be had.
  const std::string& How() const { return how_; }

 private:
  std::string folder_;
  std::string how_;
  bool limited_ = false;
  rlimit saved_{};
  void (*savedSignal_)(int) = SIG_DFL;
};

TEST_F(ConfigTest, ASaveOnAFullFileSystemFailsAndKeepsTheOldFile) {
  const std::string mounted = folder.File("full");
  std::filesystem::create_directory(mounted);
  const std::string path = mounted + "/kest.xml";
  {
    FullFileSystem full(mounted);
    testing::WriteFileBytes(path, kExampleXml);
    full.Fill();
    ASSERT_FALSE(full.How().empty()) << "neither a tmpfs nor a size limit";
    std::cout << "full file system: " << full.How() << "\n";
    RecordProperty("full_file_system", full.How());
    {
      KestConfig config(path);
      config.WriteFields("59", {{"title", std::string(kTipBytes, 't')}});
      EXPECT_FALSE(config.Save());
    }
    EXPECT_NE(Log().find("[kestnet] KestConfig::~KestConfig: save xml failed. "
                         "xml=" +
                         path + "\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ(testing::ReadFileBytes(path), kExampleXml);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mounted)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"kest.xml"});
  }
}

}  // namespace
}  // namespace kestnet
