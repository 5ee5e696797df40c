// The Win32 backend of platform/ under Wine: what the system services do
// that the POSIX stand-in only imitates (code pages, text mode, mutex
// ownership, the DLL search), checked through the platform interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <string>

#include "platform/platform.h"
#include "support/temp_folder.h"

namespace kestnet::platform {
namespace {

using testing::ReadFileBytes;
using testing::TempFolder;
using testing::WriteFileBytes;

WideString Wide(const std::string& text, CodePage codePage) {
  const int length = static_cast<int>(text.size());
  const int units = NarrowToWide(codePage, text.data(), length, nullptr, 0);
  WideString wide(static_cast<std::size_t>(units), 0);
  if (units > 0) {
    EXPECT_EQ(NarrowToWide(codePage, text.data(), length, &wide[0], units),
              units);
  }
  return wide;
}

std::string Narrow(const WideString& text, CodePage codePage) {
  const int length = static_cast<int>(text.size());
  const int bytes = WideToNarrow(codePage, text.data(), length, nullptr, 0);
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  if (bytes > 0) {
    EXPECT_EQ(WideToNarrow(codePage, text.data(), length, &narrow[0], bytes),
              bytes);
  }
  return narrow;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST(Win32ProcessTest, HostProgramPathIsThisProgramWithBackslashes) {
  const std::string path = HostProgramPath();
  EXPECT_EQ(PathSeparator(), '\\');
  ASSERT_GT(path.size(), 3u);
  EXPECT_EQ(path.substr(1, 2), ":\\") << path;
  const std::string name = "\\windows_platform_tests.exe";
  ASSERT_GT(path.size(), name.size());
  EXPECT_EQ(Lower(path.substr(path.size() - name.size())), name) << path;
}

// The test runs with LC_ALL=en_US.UTF-8: Wine's ANSI code page is then 1252.
TEST(Win32CodePage1252Test, ConversionsFollowTheSystemWithoutFlags) {
  struct Case {
    const char* narrow;
    CodePage codePage;
    WideString wide;
  };
  const Case toWide[] = {
      {"e\xE9", CodePage::Ansi, {u'e', 0xE9}},
      {"\x80", CodePage::Ansi, {0x20AC}},
      {"\xC3\xA9", CodePage::Utf8, {0xE9}},
      {"a\xFF!", CodePage::Utf8, {u'a', 0xFFFD, u'!'}},  // invalid byte
      {"\xF0\x9F\x98\x80", CodePage::Utf8, {0xD83D, 0xDE00}},
  };
  for (const Case& c : toWide) {
    EXPECT_EQ(Wide(c.narrow, c.codePage), c.wide) << c.narrow;
  }
  EXPECT_EQ(Narrow({0xE9}, CodePage::Ansi), "\xE9");
  EXPECT_EQ(Narrow({0xE9}, CodePage::Utf8), "\xC3\xA9");
  // A character that 1252 lacks becomes the system's replacement.
  EXPECT_EQ(Narrow({u'x', 0x4E2D}, CodePage::Ansi), "x?");
}

TEST(Win32CodePage1252Test, SizeQueryAndShortBuffer) {
  WideChar out[4] = {0x1111, 0x1111, 0x1111, 0x1111};
  EXPECT_EQ(NarrowToWide(CodePage::Ansi, "abc", 3, nullptr, 0), 3);
  // Too small: nothing reported as written, and no size query either.
  EXPECT_EQ(NarrowToWide(CodePage::Ansi, "abc", 3, out, 2), 0);
  EXPECT_EQ(NarrowToWide(CodePage::Ansi, "abc", 3, out, 0), 0);
  EXPECT_EQ(NarrowToWide(CodePage::Ansi, "", 0, out, 4), 0);
  EXPECT_EQ(NarrowToWide(CodePage::Ansi, nullptr, 3, out, 4), 0);
  char bytes[2] = {'x', 'x'};
  EXPECT_EQ(WideToNarrow(CodePage::Utf8, out, 0, bytes, 2), 0);
  const WideChar e[] = {0xE9};
  EXPECT_EQ(WideToNarrow(CodePage::Utf8, e, 1, bytes, 1), 0);
  EXPECT_EQ(WideToNarrow(CodePage::Utf8, e, 1, bytes, 2), 2);
  EXPECT_FALSE(SetAnsiCodePageForTests("CP936"));
}

// Run separately with LC_ALL=zh_CN.UTF-8: the ANSI code page is then 936.
TEST(Win32CodePage936Test, DoubleByteCharactersAreOneUnit) {
  EXPECT_EQ(Wide("\xD6\xD0\xCE\xC4", CodePage::Ansi),
            (WideString{0x4E2D, 0x6587}));
  EXPECT_EQ(Narrow({0x4E2D, u'!'}, CodePage::Ansi), "\xD6\xD0!");
  EXPECT_EQ(Narrow(Wide("\xE4\xB8\xAD", CodePage::Utf8), CodePage::Ansi),
            "\xD6\xD0");
}

TEST(Win32FilesTest, TextFileStoresCrLfAndAppends) {
  TempFolder folder;
  const std::string path = folder.File("kestnet.log");
  ASSERT_TRUE(WriteTextFile(path, "w", "one\ntwo\n", 8));
  ASSERT_TRUE(WriteTextFile(path, "a", "three\n", 6));
  EXPECT_EQ(ReadFileBytes(path), "one\r\ntwo\r\nthree\r\n");
  EXPECT_TRUE(CanOpenForReading(path));
  EXPECT_FALSE(CanOpenForReading(folder.File("missing.log")));
  EXPECT_FALSE(
      WriteTextFile(folder.File("no-folder/kestnet.log"), "w", "x", 1));
}

TEST(Win32FilesTest, ReadWholeFileIsRawAndRefusesFolders) {
  TempFolder folder;
  // CR LF and Ctrl-Z would not survive a text-mode read.
  const std::string bytes = std::string("a\r\nb\x1A!\0d", 8);
  WriteFileBytes(folder.File("kest.xml"), bytes);
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  ASSERT_TRUE(ReadWholeFile(folder.File("kest.xml"), data, size));
  EXPECT_EQ(std::string(data.get(), size), bytes);

  std::filesystem::create_directory(folder.Path() / "folder.xml");
  EXPECT_FALSE(ReadWholeFile(folder.File("folder.xml"), data, size));
  EXPECT_FALSE(ReadWholeFile(folder.File("missing.xml"), data, size));
}

TEST(Win32FilesTest, ReplaceFileContentsLeavesOnlyTheNewFile) {
  TempFolder folder;
  const std::string path = folder.File("kest.xml");
  WriteFileBytes(path, "old contents, longer than the new");
  ASSERT_TRUE(ReplaceFileContents(path, "new\n", 4));
  EXPECT_EQ(ReadFileBytes(path), "new\n");  // raw: no CR added
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    EXPECT_EQ(entry.path().filename(), "kest.xml");
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  EXPECT_FALSE(ReplaceFileContents(folder.File("no-folder/kest.xml"), "x", 1));
}

struct Shared {
  Mutex* mutex = nullptr;
  int runs = 0;
};

void LockAndRelease(void* raw) {
  Shared* shared = static_cast<Shared*>(raw);
  LockMutex(shared->mutex);
  ++shared->runs;
  UnlockMutex(shared->mutex);
}

void LockAndEnd(void* raw) {
  Shared* shared = static_cast<Shared*>(raw);
  LockMutex(shared->mutex);
  ++shared->runs;  // ends still owning the mutex: Windows abandons it
}

TEST(Win32MutexTest, OwnerTakesLocalMutexAgain) {
  Shared shared;
  shared.mutex = CreateLocalMutex();
  ASSERT_NE(shared.mutex, nullptr);
  LockMutex(shared.mutex);
  LockMutex(shared.mutex);  // would wait for ever on a plain mutex
  UnlockMutex(shared.mutex);
  UnlockMutex(shared.mutex);
  Thread* thread = StartThread(LockAndRelease, &shared);
  ASSERT_NE(thread, nullptr);
  JoinThread(thread);  // returns only once the other thread got the mutex
  EXPECT_EQ(shared.runs, 1);
  DestroyMutex(shared.mutex);
}

TEST(Win32MutexTest, AbandonedMachineMutexIsTakenOver) {
  const std::string name =
      "Global\\kestnet_test_" + std::to_string(std::random_device{}());
  Shared first;
  first.mutex = CreateMachineMutex(name.c_str());
  ASSERT_NE(first.mutex, nullptr);
  Thread* owner = StartThread(LockAndEnd, &first);
  ASSERT_NE(owner, nullptr);
  JoinThread(owner);

  // A second handle on the same name, as another process would open it.
  Shared second;
  second.mutex = CreateMachineMutex(name.c_str());
  ASSERT_NE(second.mutex, nullptr);
  LockMutex(second.mutex);  // WAIT_ABANDONED: owned now
  UnlockMutex(second.mutex);
  Thread* next = StartThread(LockAndRelease, &second);
  ASSERT_NE(next, nullptr);
  JoinThread(next);
  EXPECT_EQ(first.runs + second.runs, 2);
  DestroyMutex(first.mutex);
  DestroyMutex(second.mutex);
}

TEST(Win32LibrariesTest, LoadsBesideTheHostOnly) {
  // kestnet.dll lies beside this program in the build's bin folder.
  Library* library = LoadLibraryBesideHost("kestnet");
  ASSERT_NE(library, nullptr);
  EXPECT_NE(FindLibraryFunction(library, "KestNetCleanup"), nullptr);
  EXPECT_EQ(FindLibraryFunction(library, "KestNetCleanup@0"), nullptr);
  EXPECT_EQ(LoadLibraryBesideHost("kestnet_no_such_library"), nullptr);

  // A DLL in the current folder is not picked up.
  TempFolder folder;
  const std::string host = HostProgramPath();
  const std::filesystem::path dll =
      std::filesystem::path(host).parent_path() / "kestnet.dll";
  std::filesystem::copy_file(dll, folder.Path() / "kestnet_elsewhere.dll");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  EXPECT_EQ(LoadLibraryBesideHost("kestnet_elsewhere"), nullptr);
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace kestnet::platform
