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
//
// The library's one mutex type, in three kinds. Every lock goes through
// MutexGuard. A factory gives nullptr when the system cannot make the
// mutex; the caller then does not make what needs it (see "Threads and
// locks" in docs/architecture.md), so no section runs unguarded. The
// functions below do nothing with a null mutex, so that a clean-up path
// needs no test.

struct Mutex;

// A mutex for the threads of this process around short sections (the log
// buffer, a publication). Cheap to take: no kernel call while no other
// thread holds it. Not re-enterable. nullptr on failure.
Mutex* CreateThreadMutex();
// A process-local mutex that its owner may take again (a kernel mutex on
// Windows); nullptr on failure.
Mutex* CreateLocalMutex();
// A machine-wide mutex shared by every process that names it; a mutex whose
// owner died is taken over. nullptr on failure.
Mutex* CreateMachineMutex(const char* name);
// Waits without a time limit. A null mutex returns at once.
void LockMutex(Mutex* mutex);
// Waits at most milliseconds: true when the caller then owns the mutex (one
// whose owner died included), false when the time ran out or the wait
// failed. A null mutex returns true at once, unlocked.
bool LockMutexFor(Mutex* mutex, unsigned milliseconds);
// Releases one Lock by the calling thread. A null mutex does nothing.
void UnlockMutex(Mutex* mutex);
// Closes the mutex. A null mutex does nothing.
void DestroyMutex(Mutex* mutex);

// Owns a mutex: destroys it with the owner.
struct MutexDeleter {
  void operator()(Mutex* mutex) const noexcept { DestroyMutex(mutex); }
};
using UniqueMutex = std::unique_ptr<Mutex, MutexDeleter>;

// Holds mutex from construction to destruction, so that every way out of a
// section releases it, an exception's included.
class MutexGuard {
 public:
  explicit MutexGuard(Mutex* mutex) : mutex_(mutex) { LockMutex(mutex_); }
  ~MutexGuard() { UnlockMutex(mutex_); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  Mutex* const mutex_;
};

// The same for a wait of at most milliseconds (LockMutexFor): Held() says
// whether the section may run, and only a mutex that was had is released.
class TimedMutexGuard {
 public:
  TimedMutexGuard(Mutex* mutex, unsigned milliseconds)
      : mutex_(mutex), held_(LockMutexFor(mutex, milliseconds)) {}
  ~TimedMutexGuard() {
    if (held_) UnlockMutex(mutex_);
  }
  TimedMutexGuard(const TimedMutexGuard&) = delete;
  TimedMutexGuard& operator=(const TimedMutexGuard&) = delete;

  bool Held() const { return held_; }

 private:
  Mutex* const mutex_;
  const bool held_;
};

// --- Condition variables -----------------------------------------------
//
// A thread waits on one for a change that another makes under the same
// thread mutex (CreateThreadMutex; not the local or machine-wide kinds).

struct Condition;

// nullptr on failure.
Condition* CreateCondition();
// Releases mutex (held once by the caller), waits until woken, and takes
// mutex again. A wait may also end for no reason, so the caller checks its
// state again after each.
void WaitCondition(Condition* condition, Mutex* mutex);
// The same within milliseconds: false when the time ran out.
bool WaitConditionFor(Condition* condition, Mutex* mutex,
                      std::uint32_t milliseconds);
// Wakes every thread that waits on condition.
void WakeAll(Condition* condition);
// Frees the condition, which no thread may wait on any more. A null
// condition does nothing.
void DestroyCondition(Condition* condition);

// Owns a condition: destroys it with the owner.
struct ConditionDeleter {
  void operator()(Condition* condition) const noexcept {
    DestroyCondition(condition);
  }
};
using UniqueCondition = std::unique_ptr<Condition, ConditionDeleter>;

// --- Threads -------------------------------------------------------------

struct Thread;
using ThreadProc = void (*)(void* argument);

// Starts proc(argument) on a new thread with the default stack size;
// nullptr when the thread cannot be started.
Thread* StartThread(ThreadProc proc, void* argument);
// Waits for the thread to end without a time limit and releases it. A null
// thread returns at once.
void JoinThread(Thread* thread);
// Waits at most milliseconds for the thread to end: true, with the thread
// released, once it has ended (at once for a thread the system ended, as
// Windows ends every other thread before a process's last clean-up); false,
// with the thread still held, when it runs on. A null thread gives true.
bool JoinThreadWithin(Thread* thread, std::uint32_t milliseconds);

// --- Words of a thread ----------------------------------------------------
//
// The few facts the library keeps per thread, in storage that no thread's
// first use allocates: a dlopen'd library's dynamic TLS (glibc) and mingw's
// emulated TLS both allocate on a thread's first touch and abort the host
// when they cannot. POSIX: initial-exec TLS, in the block each thread gets
// when it starts; Windows: TLS indexes of the system's, taken once and
// kept (TlsGetValue and TlsSetValue).

enum class ThreadWord { HazardSlot, AppendOnly, Count };

// The calling thread's word; 0 until the thread sets it.
std::uintptr_t ThreadWordValue(ThreadWord word);
// Sets the calling thread's word. False, with the word as it was, when the
// system cannot keep it (Windows: no TLS index was left, or no
// memory for the slots past a thread's first 64); never on POSIX.
bool SetThreadWord(ThreadWord word, std::uintptr_t value);

// --- This library ----------------------------------------------------------

// Keeps the library loaded until the process ends. Windows: pins the DLL,
// so a FreeLibrary never unloads it: no thread of its own runs on in
// unloaded code, and a host that loads it again gets the same module
// instead of a new copy with its own threads, handles and memory. POSIX:
// nothing at run time: the shared object is linked never to be unloaded
// (-z nodelete), to the same end.
void KeepLibraryLoaded();
// Has hook run when the library is unloaded or the process ends. Hooks run
// last registered first, each before whatever the process arranged for its
// end before the hook was registered: a hook registered after libcurl's
// set-up runs before the TLS library's own clean-up at exit, which that
// set-up arranged. The library being kept loaded, that is at the process's
// end; on Windows once the system has ended every other thread
// (kOthersEndedAtUnload).
void RunAtUnload(void (*hook)());

// True where a hook of RunAtUnload runs after the system has ended every
// other thread of the process (Windows). Those threads may have died
// holding any lock, the heap's and the C run-time's included: the hook must
// not wait for them, and allocate nothing.
#ifdef _WIN32
inline constexpr bool kOthersEndedAtUnload = true;
#else
inline constexpr bool kOthersEndedAtUnload = false;
#endif

// --- Process -------------------------------------------------------------

// Full file name of the host program (the main module, not this library)
// as a path of the library (see Files); "" when it cannot be read whole.
std::string HostProgramPath();
// The separator the system puts in HostProgramPath ('\' or '/').
char PathSeparator();
// The host program's folder, its separators as the system gives them and
// one at the end; "" when the host program's name cannot be read or holds
// no separator. The one source of the kest.xml path, the log path and the
// companion library's folder.
std::string HostFolder();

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
//
// A path travels through the library in one encoding that can name every
// file: UTF-8 on Windows (UTF-16 only at the system call, and the \\?\ form
// for a path past MAX_PATH), the system's own bytes on POSIX. Either
// separator may be used on Windows.

// The path as the log records show it: in the ANSI code page on Windows,
// where a character the code page cannot spell becomes its replacement; as
// given on POSIX.
std::string PathForRecords(const std::string& path);

// Reads a whole file as raw bytes into a buffer of exactly its size,
// reading until the end of the file. False when it cannot be opened, is not
// a regular file (a folder; a FIFO, refused without waiting for a writer),
// names it through more symbolic links than a save follows, a read fails,
// or its end comes at another size
// than the one taken when it was opened (another writer cut or extended it
// meanwhile): a part of a file must never pass for the whole. On Windows,
// where there is no file under path but the old file that a save cut short
// put aside (see ReplaceFileContents), it reads that file instead, and a
// file that another program holds (opened sharing nothing, or a part of it
// locked) is waited for for about a second, as a save waits. Throws
// std::bad_alloc when the buffer cannot be had, with the file closed.
bool ReadWholeFile(const std::string& path, std::unique_ptr<char[]>& data,
                   std::size_t& size);

#if KESTNET_TEST_SEAMS
// Tests only: hook(path) runs in ReadWholeFile after the size is taken and
// before the bytes are read, where another writer could change the file;
// nullptr ends it.
void SetReadHookForTests(void (*hook)(const std::string& path));
#endif

// Writes the bytes to a new file in the folder of path, flushes it to disk
// and then puts it in place of path. False, with path as it was and the new
// file removed, when any of that fails. After a crash at any moment of a
// save, ReadWholeFile(path) gives the old contents or the new, whole: POSIX
// puts the new file in place with one rename; Windows takes two (the old
// file aside to path.tmp.<pid>.<n>.old, then the new one to path), and
// ReadWholeFile takes the old file back when a crash came between them. On
// Windows the old file's ACL, owner and attributes stay, and a file that
// another program holds open without delete sharing is waited for for
// about a second; on POSIX its mode stays, and a path that is a symbolic
// link is replaced at its target. A save that succeeds removes the
// temporary files of its name pattern (path.tmp.<pid>.<n>, with or without
// ".old") left by processes that no longer run, but never an old file put
// aside while path is missing: it may be the only copy. Everything that
// can fail comes before the new file takes the name: true means the file
// holds data, and false that it holds what it held. Throws std::bad_alloc
// (with path as it was) only before then.
bool ReplaceFileContents(const std::string& path, const char* data,
                         std::size_t size);

// A file that text is appended to (the log), named once: its name is
// turned into the system's form when it is prepared, so that appending
// allocates nothing.
struct AppendFile;

// Prepares path for AppendToFile. Throws std::bad_alloc when memory runs
// out.
AppendFile* PrepareAppendFile(const std::string& path);
// Frees a prepared file. A null file does nothing.
void ReleaseAppendFile(AppendFile* file);

// Appends the text to the file (made when missing, shared with other
// readers and writers), each "\n" stored as CR LF, and closes it. Only a
// regular file is written; opening never waits for another program.
// Allocates nothing and takes no lock of the C run-time, so it may run at
// the process's end (see kOthersEndedAtUnload). False when the file cannot
// be opened or a write fails; a failed write may leave a part of the text.
bool AppendToFile(const AppendFile* file, const char* text,
                  std::size_t length);

// --- The user's own folder ----------------------------------------------
//
// Where a host installed in a folder its users may not write (Program
// Files) keeps its user's kest.xml and kestnet.log (user_state_folder.cpp).

// The user's folder for the host program at programPath (either separator):
// the user's local application data, "kestnet", then a folder named for
// the program (its file name, cut to 64 bytes, '-' and 8 hexadecimal
// digits of a hash of the whole path, letters folded to upper case on
// Windows, where paths compare so), with the system's separators and one at
// the end. Windows: %LOCALAPPDATA%\kestnet\ (the known folder, else the
// LOCALAPPDATA variable); POSIX: $XDG_STATE_HOME/kestnet/ when that is an
// absolute path, else $HOME/.local/state/kestnet/. "" when neither can be
// had or programPath names no file.
std::string UserStateFolder(const std::string& programPath);
// Makes folder and every missing folder above it with the user's own
// rights: 0700 on POSIX, the inherited ACL of the user's profile on
// Windows. True when folder is a folder then.
bool MakeUserFolder(const std::string& folder);
// True when this process may not make a file in folder for want of rights
// (POSIX: EACCES, EPERM, EROFS; Windows: ERROR_ACCESS_DENIED,
// ERROR_WRITE_PROTECT), which it tries by making and removing a file
// named as a save's temporary of folder's kest.xml; false when it can,
// and when it fails otherwise (a missing folder, a full disk).
bool FolderRefusesWrites(const std::string& folder);

// Holds the lock that every process appending to file takes around a text,
// so that each text lands whole (the threads of one process wait for each
// other too), from construction to destruction. Only the file's writers
// can take it, so no other user can hold off the appends. POSIX: an flock
// on path.lock beside the file, made with write rights only (no one can
// open it to read, and opening it to write is a writer's right), or on the
// file itself, opened to write, where the lock file cannot be; Windows: a
// byte-range lock (LockFileEx) far past the end of the file itself, on a
// handle opened to write. A holder that dies lets go. Waits at most
// milliseconds; allocates nothing, so it may run at the process's end.
class AppendFileLock {
 public:
  AppendFileLock(const AppendFile* file, unsigned milliseconds);
  ~AppendFileLock();
  AppendFileLock(const AppendFileLock&) = delete;
  AppendFileLock& operator=(const AppendFileLock&) = delete;
  // False when the wait ran out or the file could not be opened.
  bool Held() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  // The system's descriptor or handle the lock is on, or kNoHandle.
  std::intptr_t handle_ = kNoHandle;
};

// --- File locks ----------------------------------------------------------
//
// One lock per file for every process that saves it, so that a run's load,
// change and save of kest.xml never interleaves with another's. Windows: a
// machine-wide named mutex whose name is a hash of the file's normalised
// full path (every spelling of one file meets the same mutex, and the name
// is valid whatever the path holds); POSIX: an flock on path.lock beside
// the file (beside its target when path is a symbolic link), a file that
// stays. A holder that dies lets go. Not re-enterable: a thread that holds
// a file's lock must not take it again (Windows would let it, POSIX would
// wait out the bound). On POSIX, a folder where this process may make no
// lock file for want of rights is one where it makes no save either: the
// lock of a file there is had at once, guarding nothing, and the save
// that follows fails as it would anyway.

struct FileLock;

// Why AcquireFileLock gave no lock.
struct FileLockMiss {
  // True when another holder kept the lock for the whole wait; false when
  // the lock cannot be made at all (POSIX: the lock file cannot be created
  // or opened, or is no regular file; Windows:
  // the mutex cannot be created or waited on).
  bool busy = false;
  // For a lock that cannot be made, the system's reason ("Permission
  // denied", "system error 5"); "" when it gives none.
  std::string reason;
};

// Takes the lock of the file at path, waiting at most waitMilliseconds for
// its holder to let go; nullptr when the wait runs out or the lock cannot
// be made, with why in *miss when miss is given. The thread that took it
// releases it. Throws std::bad_alloc when memory runs out, holding nothing.
FileLock* AcquireFileLock(const std::string& path,
                          std::uint32_t waitMilliseconds,
                          FileLockMiss* miss = nullptr);
// Lets go of the lock and frees it. A null lock does nothing.
void ReleaseFileLock(FileLock* lock);

// Owns a lock that AcquireFileLock gave, for a holder that keeps it past
// one section (an object's lifetime): released with the holder, on every
// way out of its constructor too.
struct FileLockRelease {
  void operator()(FileLock* lock) const { ReleaseFileLock(lock); }
};
using HeldFileLock = std::unique_ptr<FileLock, FileLockRelease>;

// Holds the lock of a file from construction to destruction, so that every
// way out of a section releases it, an exception's included.
class FileLockGuard {
 public:
  FileLockGuard(const std::string& path, std::uint32_t waitMilliseconds)
      : lock_(AcquireFileLock(path, waitMilliseconds)) {}
  ~FileLockGuard() { ReleaseFileLock(lock_); }
  FileLockGuard(const FileLockGuard&) = delete;
  FileLockGuard& operator=(const FileLockGuard&) = delete;
  // False when the wait ran out or the lock could not be made: the file is
  // not the caller's to save.
  bool Held() const { return lock_ != nullptr; }

 private:
  FileLock* const lock_;
};

// --- TLS -----------------------------------------------------------------

// Schannel, the system TLS that libcurl uses on Windows, refuses every
// certificate whose revocation status it cannot fetch (private CAs, offline
// CRL servers, TLS-inspecting proxies) unless asked for a best-effort check;
// the other TLS libraries need no such request.
#ifdef _WIN32
inline constexpr bool kTlsNeedsBestEffortRevocation = true;
#else
inline constexpr bool kTlsNeedsBestEffortRevocation = false;
#endif

// --- The user's proxy ----------------------------------------------------

struct ProxyChoice {
  enum class Source {
    None,         // no proxy set anywhere: a direct connection
    Environment,  // a proxy variable of the process: libcurl's own choice
    Settings,     // the user's fixed proxy and its bypass list
    Script,       // the user's auto-config (PAC) script
    Detection,    // the script that auto-detection (WPAD) found
  };
  Source source = Source::None;
  // "http://host:port" for the request to go through, "" for a direct
  // connection; for Environment, the value of the variable libcurl reads
  // ("" when only no_proxy is set), which the library leaves to libcurl.
  std::string proxy;
  // For Environment, the variable's name.
  std::string variable;
  // False when what asking needs (a thread) could not be made.
  bool asked = true;
};

// Auto-detection is on by default for Windows users, and a network without
// WPAD answers its lookups slowly or never: a run waits this long for it
// once per process, and a detection still going on then counts as none.
inline constexpr std::uint32_t kProxyDetectMs = 3000;
// Each step of fetching an auto-config script (lookup, connect, send,
// receive) has this long; the script is on the company's network.
inline constexpr int kProxyScriptStepMs = 5000;

// The proxy for a request to url. A proxy variable of the process's
// environment (http_proxy, https_proxy, all_proxy, no_proxy, as libcurl
// reads them) wins; then, on Windows, the user's Internet Settings in the
// order Windows applies them: auto-detection (tried once per process,
// within kProxyDetectMs), the auto-config script, the fixed proxy with its
// bypass list. POSIX has no system proxy: None unless the environment names
// one.
ProxyChoice ProxyFor(const std::string& url);

#if KESTNET_TEST_SEAMS
// Tests only: forgets what auto-detection found, so that the next
// ProxyFor detects again.
void ForgetProxyDetectionForTests();
// Tests only (Windows): detect stands for the system's WPAD lookup,
// returning the script's address or "" and taking as long as it likes;
// nullptr gives the system's back. DetectedProxyScriptForTests gives what
// ProxyFor's detection gives: the address found, "" for none.
void SetProxyDetectorForTests(std::string (*detect)());
std::string DetectedProxyScriptForTests();
#endif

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
