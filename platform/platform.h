// The only place that knows the operating system. Everything else in the
// library reaches mutexes, threads, files, clocks, code pages and run-time
// libraries through these functions; win32/ holds the real Windows services,
// posix/ a stand-in with the same observable behaviour.
#ifndef KESTNET_PLATFORM_PLATFORM_H
#define KESTNET_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kestnet.h"

namespace kestnet::platform {

// UTF-16 text as the W exports see it.
using WideChar = KestNetWChar;
using WideString = std::basic_string<WideChar>;

// --- Mutexes -------------------------------------------------------------

struct Mutex;

// A process-local mutex that its owner may take again; nullptr on failure.
Mutex* CreateLocalMutex();
// A machine-wide mutex shared by every process that names it; a mutex whose
// owner died is taken over. nullptr on failure.
Mutex* CreateMachineMutex(const char* name);
// Waits without a time limit. A null mutex returns at once, unlocked.
void LockMutex(Mutex* mutex);
// Releases one Lock by the calling thread. A null mutex does nothing.
void UnlockMutex(Mutex* mutex);
// Closes the mutex. A null mutex does nothing.
void DestroyMutex(Mutex* mutex);

// --- Threads -------------------------------------------------------------

struct Thread;
using ThreadProc = void (*)(void* argument);

// Starts proc(argument) on a new thread with the default stack size;
// nullptr when the thread cannot be started.
Thread* StartThread(ThreadProc proc, void* argument);
// Waits for the thread to end without a time limit and releases it.
void JoinThread(Thread* thread);

// --- Process -------------------------------------------------------------

// Full file name of the host program (the main module, not this library) in
// the ANSI code page; "" when it cannot be read.
std::string HostProgramPath();
// The separator the system puts in HostProgramPath ('\' or '/').
char PathSeparator();

struct LocalTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int millisecond;
};
// Local date and time of day with milliseconds.
LocalTime CurrentLocalTime();

// --- Code pages ----------------------------------------------------------

enum class CodePage { Ansi, Utf8 };

// Both work like the Windows code-page services with no flags: with a null
// output they return the number of units the conversion needs; otherwise
// they write at most capacity units and return the number written. Invalid
// input becomes U+FFFD, characters the narrow code page lacks become its
// replacement. 0 on failure or for an empty input.
int NarrowToWide(CodePage codePage, const char* input, int inputLength,
                 WideChar* output, int capacity);
int WideToNarrow(CodePage codePage, const WideChar* input, int inputLength,
                 char* output, int capacity);

#if KESTNET_TEST_SEAMS
// Tests only: chooses the ANSI code page of the POSIX stand-in by its iconv
// name ("CP1252", "CP936"). Returns false where the system owns the choice
// (Windows) or the name is unknown.
bool SetAnsiCodePageForTests(const char* name);
#endif

// --- Files ---------------------------------------------------------------

// Reads a whole file as raw bytes into a buffer of exactly its size,
// reading until the end of the file. False when it cannot be opened, is not
// a regular file (a folder), a read fails, or its end comes at another size
// than the one taken when it was opened (another writer cut or extended it
// meanwhile): a part of a file must never pass for the whole.
bool ReadWholeFile(const std::string& path, std::unique_ptr<char[]>& data,
                   std::size_t& size);

#if KESTNET_TEST_SEAMS
// Tests only: hook(path) runs in ReadWholeFile after the size is taken and
// before the bytes are read, where another writer could change the file;
// nullptr ends it.
void SetReadHookForTests(void (*hook)(const std::string& path));
#endif

// Writes the bytes to a new file in the folder of path, flushes it to disk
// and then puts it in place of path in one step. False, with path as it
// was, when any of that fails.
bool ReplaceFileContents(const std::string& path, const char* data,
                         std::size_t size);

// True when path names a file that can be opened for reading.
bool CanOpenForReading(const std::string& path);

// Opens path as a text file in mode "a" or "w" (shared with other readers
// and writers), writes the text with each "\n" stored as CR LF, and closes
// it. False when it cannot be opened; write errors are not reported.
bool WriteTextFile(const std::string& path, const char* mode,
                   const char* text, std::size_t length);

// --- Run-time libraries --------------------------------------------------

struct Library;

// Loads the library named stem ("vomdal": vomdal.dll, libvomdal.so) from the
// host program's folder only (and the system folder on Windows), never from
// the current folder or a search path. nullptr when absent.
Library* LoadLibraryBesideHost(const char* stem);
// Address of an exported function; nullptr when absent.
void* FindLibraryFunction(Library* library, const char* name);

}  // namespace kestnet::platform

#endif  // KESTNET_PLATFORM_PLATFORM_H
