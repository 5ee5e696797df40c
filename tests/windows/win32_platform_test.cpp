// The Win32 backend of platform/ under Wine: what the system services do
// that the POSIX stand-in only imitates (code pages, text mode, mutex
// ownership, the DLL search, paths past MAX_PATH), checked through the
// platform interface.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "config/kest_config.h"
#include "log/logger.h"
#include "platform/platform.h"
#include "platform/temporary_files.h"
#include "platform/win32/wide_path.h"
#include "support/lock_holder.h"
#include "support/temp_folder.h"

namespace kestnet::platform {
namespace {

using testing::LockHolder;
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
  EXPECT_EQ(HostFolder(), path.substr(0, path.size() - name.size() + 1));
}

// Every file call gets its path through WidePath: UTF-8 in, '\' out, and
// the \\?\ form of the full path from MAX_PATH characters on.
TEST(Win32PathsTest, WidePathFollowsTheSystemsRules) {
  const std::string d100(100, 'd');
  const std::wstring w100(100, L'd');
  const std::string longFolder = "C:/" + d100 + "/" + d100 + "/" + d100;
  const std::wstring longWide = L"C:\\" + w100 + L"\\" + w100 + L"\\" + w100;
  wchar_t current[MAX_PATH] = {};
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  std::wstring here = current;
  if (here.back() != L'\\') here += L'\\';
  const struct {
    std::string path;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"C:/Apps/Host/kest.xml", L"C:\\Apps\\Host\\kest.xml"},
      {"C:\\Apps/Host\\kest.xml", L"C:\\Apps\\Host\\kest.xml"},
      {"C:/\xE6\x97\xA5\xE6\x9C\xAC/\xCE\xB5/kest.xml",
       L"C:\\\x65E5\x672C\\\x03B5\\kest.xml"},
      {"C:/\xF0\x9F\x98\x80/kest.xml", L"C:\\\xD83D\xDE00\\kest.xml"},
      // 259 characters fit MAX_PATH with the terminator; 260 do not.
      {"C:/" + std::string(256, 'n'), L"C:\\" + std::wstring(256, L'n')},
      {"C:/" + std::string(257, 'n'), L"\\\\?\\C:\\" + std::wstring(257, L'n')},
      {longFolder + "/kest.xml", L"\\\\?\\" + longWide + L"\\kest.xml"},
      // The long form takes every name as it stands, so the system makes
      // the path full first.
      {longFolder + "/x/./../kest.xml", L"\\\\?\\" + longWide + L"\\kest.xml"},
      {d100 + "/" + d100 + "/" + d100 + "/kest.xml",
       L"\\\\?\\" + here + w100 + L"\\" + w100 + L"\\" + w100 + L"\\kest.xml"},
      {"//server/share/" + d100 + "/" + d100 + "/" + d100,
       L"\\\\?\\UNC\\server\\share\\" + w100 + L"\\" + w100 + L"\\" + w100},
      {"\\\\?\\C:\\" + d100 + "\\" + d100 + "\\" + d100,
       L"\\\\?\\C:\\" + w100 + L"\\" + w100 + L"\\" + w100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WidePath(c.path), c.wide) << c.path;
  }
}

// The records show paths in the ANSI code page (here 1252), where a
// character it cannot spell becomes the system's replacement.
TEST(Win32PathsTest, RecordsShowPathsInTheAnsiCodePage) {
  EXPECT_EQ(PathForRecords("C:/caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/kest.xml"),
            "C:/caf\xE9/\?\?/kest.xml");
  EXPECT_EQ(PathForRecords("C:/\xF0\x9F\x98\x80/kest.xml"), "C:/\?\?/kest.xml");
}

// The test runs with LC_ALL=C.UTF-8: Wine's ANSI code page is then 1252,
// and Wine reads the UTF-8 names of the Linux files.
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

// A record shows the kest.xml path escaped and in the ANSI code page. The
// second byte of a double-byte character may be 0x5C, the byte of '\' (it
// is in "\x81\x5C" for U+4E57 here, and in "\x83\x5C" for the katakana so
// under code page 932): the path is escaped before it is converted, so such
// a character is shown whole.
TEST(Win32CodePage936Test, ARecordShowsADoubleByteCharacterWhole) {
  Logger::Instance()->ClearForTests();
  { KestConfig config("C:/no-such-\xE4\xB9\x97/kest.xml"); }
  const std::string log = Logger::Instance()->BufferedTextForTests();
  Logger::Instance()->ClearForTests();
  EXPECT_NE(log.find("load xml failed. xml=C:/no-such-\x81\x5C/kest.xml\n"),
            std::string::npos)
      << log;
}

TEST(Win32FilesTest, AppendFileStoresCrLfAndAppends) {
  TempFolder folder;
  AppendFile* log = PrepareAppendFile(folder.File("kestnet.log"));
  ASSERT_TRUE(AppendToFile(log, "one\ntwo\n", 8));
  ASSERT_TRUE(AppendToFile(log, "three\n", 6));
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")),
            "one\r\ntwo\r\nthree\r\n");
  // A block longer than the conversion's buffer, line ends at its edges.
  const std::string lines(10000, '\n');
  ASSERT_TRUE(AppendToFile(log, lines.data(), lines.size()));
  EXPECT_EQ(ReadFileBytes(folder.File("kestnet.log")).size(), 17u + 20000u);
  ReleaseAppendFile(log);
  AppendFile* missing = PrepareAppendFile(folder.File("no-folder/kestnet.log"));
  EXPECT_FALSE(AppendToFile(missing, "x", 1));
  ReleaseAppendFile(missing);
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

// The names in folder (UTF-8), listed by the system: the run-time's own
// listing stops at MAX_PATH.
std::set<std::string> FileNames(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(WidePath(folder + "/*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..")
      names.insert(NarrowText(CodePage::Utf8, name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Folders whose names code page 1252 cannot spell, and one whose full path
// is longer than MAX_PATH: each file call, a first save (no old file) and a
// save over an old file.
TEST(Win32FilesTest, FileCallsWorkInUnicodeAndLongFolders) {
  TempFolder base;
  const std::string d60(60, 'd');
  const std::string names[] = {
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
      "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", "\xF0\x9F\x98\x80",
      d60 + "/" + d60 + "/" + d60 + "/" + d60 + "/" + d60};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::filesystem::path folder =
        base.Path() / std::filesystem::u8path(name);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "kest.xml").u8string();
    if (name.size() > 200) {
      ASSERT_GT(WideText(CodePage::Utf8, path).size(), MAX_PATH);
    }
    ASSERT_TRUE(ReplaceFileContents(path, "one", 3));
    ASSERT_TRUE(ReplaceFileContents(path, "two", 3));
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    ASSERT_TRUE(ReadWholeFile(path, data, size));
    EXPECT_EQ(std::string(data.get(), size), "two");
    AppendFile* log = PrepareAppendFile((folder / "kestnet.log").u8string());
    ASSERT_TRUE(AppendToFile(log, "a\n", 2));
    ReleaseAppendFile(log);
    EXPECT_EQ(FileNames(folder.u8string()),
              (std::set<std::string>{"kest.xml", "kestnet.log"}));
  }
}

// This program run again with no test to run: a process that has ended.
// This program started again with arguments; false when it cannot start.
bool StartThisProgram(const std::wstring& arguments,
                      PROCESS_INFORMATION& child) {
  const std::wstring self = WideText(CodePage::Utf8, HostProgramPath());
  std::wstring command = L"\"" + self + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return CreateProcessW(self.c_str(), &command[0], nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &child) != 0;
}

DWORD EndedProcessId() {
  PROCESS_INFORMATION child{};
  if (!StartThisProgram(L"--gtest_filter=-*", child)) return 0;
  WaitForSingleObject(child.hProcess, 60000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return child.dwProcessId;
}

// "kest.xml.tmp.<pid>" for a process that has ended; "" when none could
// be started.
std::string TemporaryOfAnEndedProcess() {
  const DWORD ended = EndedProcessId();
  return ended == 0 ? "" : "kest.xml.tmp." + std::to_string(ended);
}

TEST(Win32FilesTest, ASaveRemovesTheTemporariesOfEndedProcessesOnly) {
  const DWORD ended = EndedProcessId();
  ASSERT_NE(ended, 0u);
  const std::string gone = std::to_string(ended);
  const std::string running = std::to_string(GetCurrentProcessId());
  TempFolder folder;
  const std::set<std::string> kept = {
      "kest.xml",
      "kest.xml.tmp." + running + ".7",      // a save of a running process
      "kest.xml.tmp." + running + ".8.old",  // its old file, put aside
      "kest.xml.tmp." + gone + ".x",         // not a name a save gives
      "kest.xml.tmp." + gone + ".old",       // no serial
      "kest.xml.tmp." + gone + ".3.bak",     // no suffix a save gives
      "kest.xml.tmp.0.1",                    // no process ever had id 0
      "other.xml.tmp." + gone + ".0",        // another file's
  };
  for (const std::string& name : kept) WriteFileBytes(folder.File(name), "x");
  WriteFileBytes(folder.File("kest.xml.tmp." + gone + ".0"), "left");
  WriteFileBytes(folder.File("kest.xml.tmp." + gone + ".12"), "left");
  WriteFileBytes(folder.File("kest.xml.tmp." + gone + ".13.old"), "left");
  ASSERT_TRUE(ReplaceFileContents(folder.File("kest.xml"), "new", 3));
  EXPECT_EQ(FileNames(folder.Path().u8string()), kept);
}

std::string ReadText(const std::string& path) {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  if (!ReadWholeFile(path, data, size)) return "(no read)";
  return std::string(data.get(), size);
}

// ReplaceFileW renames the old file aside, then the new one into place: a
// host killed between the two leaves no kest.xml, the old file whole under
// its aside name and the new one, whole or cut, under its temporary name.
// A read takes the old file back (the one put aside last, if several were
// left), and the next save puts kest.xml in place and removes what the
// dead process left.
TEST(Win32FilesTest, AReadTakesBackTheOldFileOfASaveCutBetweenItsRenames) {
  const std::string gone = TemporaryOfAnEndedProcess();
  ASSERT_FALSE(gone.empty());
  TempFolder folder;
  const std::string path = folder.File("kest.xml");
  const auto now = std::filesystem::file_time_type::clock::now();
  // Neither the highest serial nor the last name is the newest file.
  WriteFileBytes(folder.File(gone + ".5.old"), "older");
  std::filesystem::last_write_time(folder.File(gone + ".5.old"),
                                   now - std::chrono::hours(1));
  WriteFileBytes(folder.File(gone + ".40.old"), "oldest");
  std::filesystem::last_write_time(folder.File(gone + ".40.old"),
                                   now - std::chrono::hours(2));
  WriteFileBytes(folder.File(gone + ".3.old"), "old, whole");
  WriteFileBytes(folder.File(gone + ".4"), "new, cu");
  std::filesystem::create_directory(folder.Path() / (gone + ".99.old"));

  // While kest.xml is there, it is what a read gives.
  WriteFileBytes(path, "current");
  EXPECT_EQ(ReadText(path), "current");
  std::filesystem::remove(path);
  EXPECT_EQ(ReadText(path), "old, whole");
  EXPECT_EQ(ReadText(folder.File("other.xml")), "(no read)");

  ASSERT_TRUE(ReplaceFileContents(path, "new", 3));
  EXPECT_EQ(ReadText(path), "new");
  EXPECT_EQ(FileNames(folder.Path().u8string()),
            (std::set<std::string>{"kest.xml", gone + ".99.old"}));
}

// A program that opened kest.xml sharing nothing (a backup tool, an
// installer): a read waits about a second for it, as a save does.
TEST(Win32FilesTest, AReadWaitsForAProgramThatHoldsTheFileForAMoment) {
  TempFolder folder;
  const std::string path = folder.File("kest.xml");
  WriteFileBytes(path, "contents");
  for (const bool letsGo : {true, false}) {
    SCOPED_TRACE(letsGo ? "lets go after 250 ms" : "holds on");
    const HANDLE held =
        CreateFileW(WidePath(path).c_str(), GENERIC_READ, 0, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread holder([&] {
      if (letsGo) {
        Sleep(250);
        CloseHandle(held);
      }
    });
    EXPECT_EQ(ReadText(path), letsGo ? "contents" : "(no read)");
    holder.join();
    if (!letsGo) CloseHandle(held);
  }
}

// When several were put aside, the read takes the one put aside last: its
// renaming, not the writing of its contents, says when it was kest.xml (an
// installer or a restore may bring a kest.xml with an old write time).
TEST(Win32FilesTest, AReadTakesTheOldFilePutAsideLast) {
  const std::string gone = TemporaryOfAnEndedProcess();
  ASSERT_FALSE(gone.empty());
  TempFolder folder;
  WriteFileBytes(folder.File("first"), "put aside first");
  WriteFileBytes(folder.File("last"), "put aside last");
  std::filesystem::last_write_time(
      folder.File("last"),
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  Sleep(50);
  std::filesystem::rename(folder.File("first"), folder.File(gone + ".7.old"));
  Sleep(50);
  std::filesystem::rename(folder.File("last"), folder.File(gone + ".2.old"));
  EXPECT_EQ(ReadText(folder.File("kest.xml")), "put aside last");
}

// Another host moved kest.xml aside and was killed before its new file took
// the name, just before this host's sweep: the file put aside is then the
// only copy, and it stays until a kest.xml is there again.
TEST(Win32FilesTest, TheSweepKeepsWhatWasPutAsideWhileKestXmlIsMissing) {
  const std::string gone = TemporaryOfAnEndedProcess();
  ASSERT_FALSE(gone.empty());
  TempFolder folder;
  const std::string path = folder.File("kest.xml");
  WriteFileBytes(folder.File(gone + ".3.old"), "old, whole");
  WriteFileBytes(folder.File(gone + ".4"), "new, cu");
  RemoveStaleTemporaries(path);
  EXPECT_EQ(FileNames(folder.Path().u8string()),
            std::set<std::string>{gone + ".3.old"});
  EXPECT_EQ(ReadText(path), "old, whole");

  WriteFileBytes(path, "current");
  RemoveStaleTemporaries(path);
  EXPECT_EQ(FileNames(folder.Path().u8string()),
            std::set<std::string>{"kest.xml"});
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

// Many threads adding under a thread mutex lose no addition; an SRW lock
// that let two in at once would lose some.
void AddUnderGuard(void* raw) {
  Shared* shared = static_cast<Shared*>(raw);
  for (int i = 0; i < 100000; ++i) {
    const MutexGuard guard(shared->mutex);
    const int seen = shared->runs;
    shared->runs = seen + 1;
  }
}

TEST(Win32MutexTest, ThreadMutexLetsOneThreadInAtATime) {
  Shared shared;
  shared.mutex = CreateThreadMutex();
  ASSERT_NE(shared.mutex, nullptr);
  Thread* threads[4];
  for (Thread*& thread : threads) {
    thread = StartThread(AddUnderGuard, &shared);
    ASSERT_NE(thread, nullptr);
  }
  for (Thread* thread : threads) JoinThread(thread);
  EXPECT_EQ(shared.runs, 4 * 100000);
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

// Every spelling of one file meets one lock; another file has its own. The
// lock is held by another thread: a Windows mutex lets its owner in again.
TEST(Win32FileLockTest, EverySpellingOfOneFileMeetsOneLock) {
  TempFolder folder;
  std::filesystem::create_directory(folder.Path() / "sub");
  const std::string path = folder.File("kest.xml");
  std::string backslashes = path;
  std::replace(backslashes.begin(), backslashes.end(), '/', '\\');
  std::string upper = path;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  const std::string longFolder =
      folder.File(std::string(120, 'd') + "/" + std::string(120, 'e'));
  std::filesystem::create_directories(std::filesystem::u8path(longFolder));
  const std::string longPath = longFolder + "/kest.xml";
  const std::string longUpper = longFolder + "/x/../KEST.XML";
  // A folder's short 8.3 name, which only the system can turn back.
  const std::string named = folder.File(std::string(120, 'd'));
  wchar_t shortName[MAX_PATH] = {};
  ASSERT_GT(GetShortPathNameW(WidePath(named).c_str(), shortName, MAX_PATH),
            0u);
  const std::string shortPath =
      NarrowText(CodePage::Utf8, shortName) + "\\kest.xml";
  ASSERT_EQ(shortPath.find(std::string(120, 'd')), std::string::npos)
      << shortPath;
  const struct {
    std::string held;
    std::string taken;
    bool meets;
  } cases[] = {
      {path, path, true},
      {path, backslashes, true},
      {path, upper, true},
      {path, folder.File("sub/../kest.xml"), true},
      {path, folder.File("./sub/.././kest.xml"), true},
      {longPath, longUpper, true},
      {named + "/kest.xml", shortPath, true},
      {path, folder.File("kest.xml.bak"), false},
      {path, folder.File("sub/kest.xml"), false},
      {path, longPath, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held + " / " + c.taken);
    const LockHolder holder(c.held);
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(FileLockGuard(c.taken, 0).Held(), !c.meets);
  }
  // A relative path meets the full one.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  {
    const LockHolder holder(path);
    ASSERT_TRUE(holder.Held());
    EXPECT_FALSE(FileLockGuard("kest.xml", 0).Held());
  }
  std::filesystem::current_path(before);
}

// Run by the next test in a process of its own: takes the lock named in
// KESTNET_TEST_LOCK_PATH and never lets go.
TEST(Win32FileLockTest, DISABLED_HoldsForEver) {
  wchar_t path[4096] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"KESTNET_TEST_LOCK_PATH", path, 4096), 0u);
  ASSERT_NE(AcquireFileLock(NarrowText(CodePage::Utf8, path), 0), nullptr);
  Sleep(INFINITE);
}

// A host killed while it holds the lock: Windows hands the abandoned mutex
// to the next waiter.
TEST(Win32FileLockTest, AHolderThatIsKilledLetsGo) {
  TempFolder folder;
  const std::string path = folder.File("kest.xml");
  ASSERT_TRUE(SetEnvironmentVariableW(L"KESTNET_TEST_LOCK_PATH",
                                      WideText(CodePage::Utf8, path).c_str()));
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(StartThisProgram(
      L"--gtest_also_run_disabled_tests "
      L"--gtest_filter=Win32FileLockTest.DISABLED_HoldsForEver",
      child));
  bool heldByChild = false;
  for (int i = 0; i < 3000 && !heldByChild; ++i) {
    FileLock* probe = AcquireFileLock(path, 0);
    heldByChild = probe == nullptr;
    ReleaseFileLock(probe);
    if (!heldByChild) Sleep(10);
  }
  EXPECT_TRUE(heldByChild);
  TerminateProcess(child.hProcess, 1);
  WaitForSingleObject(child.hProcess, 60000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  FileLock* after = AcquireFileLock(path, 5000);
  EXPECT_NE(after, nullptr);
  ReleaseFileLock(after);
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

namespace kestnet::platform {
namespace {

std::atomic<int> detections{0};

std::string DetectForEver() {
  ++detections;
  std::this_thread::sleep_for(std::chrono::seconds(20));
  return "http://wpad.late.test/wpad.dat";
}

std::string DetectAScript() {
  ++detections;
  return "http://wpad.corp.test/wpad.dat";
}

// Auto-detection is asked once per process, and a lookup that never ends
// costs that one run its bound, not the lookup's time.
TEST(Win32ProxyTest, DetectionIsTriedOncePerProcessWithinItsBound) {
  struct Reset {
    ~Reset() {
      SetProxyDetectorForTests(nullptr);
      ForgetProxyDetectionForTests();
    }
  } reset;
  ForgetProxyDetectionForTests();
  detections = 0;
  SetProxyDetectorForTests(&DetectForEver);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DetectedProxyScriptForTests(), "");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(kProxyDetectMs - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(kProxyDetectMs + 5000));
  EXPECT_EQ(DetectedProxyScriptForTests(), "");
  EXPECT_EQ(detections.load(), 1);

  ForgetProxyDetectionForTests();
  detections = 0;
  SetProxyDetectorForTests(&DetectAScript);
  EXPECT_EQ(DetectedProxyScriptForTests(), "http://wpad.corp.test/wpad.dat");
  EXPECT_EQ(DetectedProxyScriptForTests(), "http://wpad.corp.test/wpad.dat");
  EXPECT_EQ(detections.load(), 1);
}

}  // namespace
}  // namespace kestnet::platform

namespace kestnet {
namespace {

// A proxy that asks who the user is gets the user's logon: the Windows
// libcurl makes Negotiate and NTLM tokens through SSPI. (Wine's SSPI makes
// none without Samba's ntlm_auth, so this is as far as the suite can show
// it; tests/windows/proxy_test.py shows the challenge refused cleanly.)
TEST(Win32ProxyTest, LibcurlAnswersAProxyWithTheUsersLogon) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  EXPECT_NE(info->features & CURL_VERSION_SSPI, 0) << info->version;
  EXPECT_NE(info->features & CURL_VERSION_SPNEGO, 0) << info->version;
  EXPECT_NE(info->features & CURL_VERSION_NTLM, 0) << info->version;
}

}  // namespace
}  // namespace kestnet
