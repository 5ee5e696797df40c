// The user's own folder for a host program, and the probe of a folder's
// writes, on both builds (the win32 one under Wine).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/temp_folder.h"

namespace kestnet {
namespace {

// Checks how a program's path becomes the path of its state folder, how such a folder is made, and
// how a folder is probed for writes. The UserStateFolder tests compare path text for programs that
// they never create, while the other two work in a real temporary folder. The separator also tells
// the tests which system they run on, and so whether a path starts with a drive or with a slash.
const char kSeparator = platform::PathSeparator();

std::string Program(const std::string& folder, const std::string& name) {
  return folder + kSeparator + name;
}

TEST(UserStateFolder, NamedForTheProgramUnderKestnet) {
  const std::string folder = platform::UserStateFolder(
      Program(kSeparator == '\\' ? "C:\\Program Files\\Tips" : "/opt/tips",
              "tiphost.exe"));
  ASSERT_FALSE(folder.empty());
  const std::string tail = std::string("kestnet") + kSeparator + "tiphost.exe-";
  // Searched from the end, since the user's own path may hold the same text further up.
  const std::size_t at = folder.rfind(tail);
  ASSERT_NE(at, std::string::npos) << folder;
  // Eight hexadecimal digits and the separator.
  EXPECT_EQ(folder.size(), at + tail.size() + 9) << folder;
  EXPECT_EQ(folder.back(), kSeparator);

  // Another folder, another copy; the same program, the same.
  EXPECT_NE(platform::UserStateFolder(Program(kSeparator == '\\' ? "C:\\Other"
                                                                 : "/opt/other",
                                              "tiphost.exe")),
            folder);
  EXPECT_EQ(platform::UserStateFolder(
                Program(kSeparator == '\\' ? "C:\\Program Files\\Tips"
                                           : "/opt/tips",
                        "tiphost.exe")),
            folder);
  if (kSeparator == '\\') {
    // Windows paths compare without case and with either separator.
    EXPECT_EQ(platform::UserStateFolder("c:/program files/tips/tiphost.exe"),
              folder);
  }
}

// The 300 letters are cut to 64; a hyphen, eight digits and the separator follow, which makes 74
// characters.
TEST(UserStateFolder, LongNamesCutAndNoNameRefused) {
  const std::string name(300, 'n');
  const std::string folder =
      platform::UserStateFolder(Program(kSeparator == '\\' ? "C:" : "", name));
  // The search starts one character before the closing separator; from the very end it would find
  // that one and leave last empty.
  const std::string last = folder.substr(
      folder.rfind(kSeparator, folder.size() - 2) + 1);
  // The rest of last stands on both sides, so only the first 64 characters are really compared.
  EXPECT_EQ(last, std::string(64, 'n') + last.substr(64)) << last;
  EXPECT_EQ(last.size(), 64u + 9 + 1);
  // An empty name leaves a path that ends in the separator, so there is no program to name the
  // folder for.
  EXPECT_EQ(platform::UserStateFolder(Program("folder", "")), "");
}

#ifndef _WIN32
TEST(UserStateFolder, XdgStateHomeWhenAbsoluteElseHome) {
  const char* saved = std::getenv("XDG_STATE_HOME");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string kept = saved != nullptr ? saved : "";
  setenv("XDG_STATE_HOME", "/var/state-of-tests", 1);
  // Searching back from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(platform::UserStateFolder("/opt/tips/host").rfind(
                "/var/state-of-tests/kestnet/host-", 0),
            0u);
  setenv("XDG_STATE_HOME", "relative/state", 1);
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  // Without an absolute HOME there is no known fallback to compare with, so nothing is expected
  // then.
  if (!home.empty() && home[0] == '/') {
    EXPECT_EQ(platform::UserStateFolder("/opt/tips/host")
                  .rfind(home + (home.back() == '/' ? "" : "/") +
                             ".local/state/kestnet/host-",
                         0),
              0u);
  }
  // A variable that was unset must be removed again, as an empty value would still count as set
  // for later tests.
  if (saved != nullptr) {
    setenv("XDG_STATE_HOME", kept.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}
#endif

TEST(MakeUserFolder, MakesEveryMissingFolderForTheUserAlone) {
  testing::TempFolder base;
  const std::string root = base.Path().string();
  const std::string folder = root + kSeparator + "state" + kSeparator +
                             "kestnet" + kSeparator + "host-0" + kSeparator;
  ASSERT_TRUE(platform::MakeUserFolder(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(platform::MakeUserFolder(folder)) << "a folder already there";
#ifndef _WIN32
  // The root is left out because TempFolder made it; the three folders below it are the ones
  // MakeUserFolder had to create.
  for (const std::string part : {root + "/state", root + "/state/kestnet", folder}) {
    EXPECT_EQ(std::filesystem::status(part).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << part;
  }
#endif
  // A file in the way is no folder.
  testing::WriteFileBytes(root + kSeparator + "file", "x");
  EXPECT_FALSE(platform::MakeUserFolder(root + kSeparator + "file" + kSeparator));
}

TEST(FolderRefusesWrites, WritableOrMissingFolderIsNotRefused) {
  testing::TempFolder base;
  const std::string folder = base.Path().string() + kSeparator;
  EXPECT_FALSE(platform::FolderRefusesWrites(folder));
  EXPECT_TRUE(std::filesystem::is_empty(base.Path())) << "the probe stayed";
  // False does not promise that a write would work: a missing folder gives it too.
  EXPECT_FALSE(platform::FolderRefusesWrites(folder + "missing" + kSeparator));
}

}  // namespace
}  // namespace kestnet
