#include "log/logger.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "log/timestamp.h"
#include "platform/platform.h"

namespace kestnet {

namespace {

constexpr const char kLogFileName[] = "kestnet.log";

// Room behind kBufferLimit for the record of dropped records, so that it
// still fits a full buffer: a timestamp, the line below with a count of
// ten digits, and the terminator.
constexpr std::size_t kDropNoteRoom = 128;
constexpr const char kDropNoteFormat[] =
    "[kestnet] Logger::AppendRecord: log buffer full, dropped records=%lu\n";

// Scopes whose thread's word could not be set (Windows, out of memory for a
// TLS slot): while one lives, every thread counts as inside a scope, the
// side on which no host's call waits for the file.
std::atomic<unsigned> countedScopes{0};

// Whether this thread is inside a Logger::AppendOnly scope. Kept in a word
// of the thread's, not a thread_local of ours, whose first use would
// allocate.
bool InsideAppendOnly() {
  return platform::ThreadWordValue(platform::ThreadWord::AppendOnly) != 0 ||
         countedScopes.load() != 0;
}

// The host program's folder as the system writes it, then kestnet.log.
// Without a readable name the log goes to the current folder rather than
// to a cut or guessed path.
std::string ComputeLogPath() { return platform::HostFolder() + kLogFileName; }

// What cannot be made is memory that cannot be had: the Logger is not made.
platform::Mutex* ThreadMutexOrThrow() {
  platform::Mutex* mutex = platform::CreateThreadMutex();
  if (mutex == nullptr) throw std::bad_alloc();
  return mutex;
}

}  // namespace

Logger::AppendOnly::AppendOnly()
    : outer_(platform::ThreadWordValue(platform::ThreadWord::AppendOnly) != 0),
      counted_(!outer_ &&
               !platform::SetThreadWord(platform::ThreadWord::AppendOnly, 1)) {
  if (counted_) countedScopes.fetch_add(1);
}

Logger::AppendOnly::~AppendOnly() {
  if (counted_) {
    countedScopes.fetch_sub(1);
  } else if (!outer_) {
    platform::SetThreadWord(platform::ThreadWord::AppendOnly, 0);
  }
}

// Members hold what is made, so a throw after the mutex or the file
// releases them.
Logger::Logger()
    : mutex_(ThreadMutexOrThrow()),
      logFile_(platform::PrepareAppendFile(ComputeLogPath())),
      logBuffer_(new char[kBufferLimit + kDropNoteRoom + 1]) {
  logBuffer_[0] = '\0';
}

Logger* Logger::Instance() {
  // The buffer is never released: records may come until the process ends.
  static Logger* const instance = new Logger;
  return instance;
}

void Logger::AppendRecord(const char* timestamp, const char* line) {
  AppendText(timestamp, std::strlen(timestamp), line, std::strlen(line));
}

// The room is checked for both pieces at once: a flush between them would
// write a block that ends in a bare timestamp, and another process's block
// could land between the halves.
void Logger::AppendText(const char* first, std::size_t firstLength,
                        const char* second, std::size_t secondLength) {
  {
    const platform::MutexGuard lock(mutex_.get());
    if (AppendLocked(first, firstLength, second, secondLength)) return;
    if (InsideAppendOnly()) {
      ++dropped_;
      return;
    }
  }
  // A flush takes the LogLock before the buffer's mutex, so the mutex is
  // let go for it. After a wait that came to nothing, later records only
  // try the lock.
  FlushWithin(lockMissed_.load() ? 0 : kLogLockWaitMilliseconds);
  const platform::MutexGuard lock(mutex_.get());
  // Whatever the flush achieved: a record that still does not fit is
  // dropped, and the buffered block, older, stays for the next flush.
  if (!AppendLocked(first, firstLength, second, secondLength)) ++dropped_;
}

bool Logger::AppendLocked(const char* first, std::size_t firstLength,
                          const char* second, std::size_t secondLength) {
  const std::size_t textLength = firstLength + secondLength;
  if (textLength == 0 || textLength > kBufferLimit) return true;
  if (length_ > kBufferLimit || textLength > kBufferLimit - length_) {
    return false;
  }
  std::memcpy(logBuffer_.get() + length_, first, firstLength);
  if (secondLength > 0) {
    std::memcpy(logBuffer_.get() + length_ + firstLength, second, secondLength);
  }
  length_ += textLength;
  logBuffer_[length_] = '\0';
  return true;
}

void Logger::AppendDropNoteLocked() {
  if (dropped_ == 0) return;
  char note[kDropNoteRoom];
  FormatTimestamp(platform::CurrentLocalTime(), note);
  const std::size_t stamp = std::strlen(note);
  const int line = std::snprintf(note + stamp, sizeof note - stamp,
                                 kDropNoteFormat, dropped_);
  if (line <= 0 || static_cast<std::size_t>(line) >= sizeof note - stamp) {
    return;
  }
  const std::size_t noteLength = stamp + static_cast<std::size_t>(line);
  // Past a full buffer only while an earlier note waits there unwritten;
  // this one then waits for room.
  if (length_ + noteLength > kBufferLimit + kDropNoteRoom) return;
  std::memcpy(logBuffer_.get() + length_, note, noteLength + 1);
  length_ += noteLength;
  dropped_ = 0;
}

void Logger::Flush() { FlushWithin(kLogLockWaitMilliseconds); }

void Logger::FlushWithin(unsigned milliseconds) {
  const platform::AppendFile* file = nullptr;
  {
    // Nothing to write: no wait for a lock that another process may hold.
    // The buffer's own mutex is held for moments only, but the wait for it
    // is bounded too: at a Windows process's end the system may have ended
    // a thread that held it.
    const platform::TimedMutexGuard lock(mutex_.get(), milliseconds);
    if (!lock.Held()) return;
    if (length_ == 0 && dropped_ == 0) return;
    file = logFile_.get();
  }
  // The LogLock: taken before the buffer's mutex and held until the block
  // is out of the buffer, so it also keeps this process's flushes one after
  // the other. Released on every way out: a lock left held would stop every
  // later flush of every process that shares the log, KestNetCleanup's
  // included.
  const platform::AppendFileLock fileLock(file, milliseconds);
  lockMissed_.store(!fileLock.Held());
  if (!fileLock.Held()) return;
  std::size_t block = 0;
  bool written = false;
  try {
    void (*fault)() = nullptr;
    {
      const platform::MutexGuard lock(mutex_.get());
      AppendDropNoteLocked();
      block = length_;
      if (block == 0) return;
#if KESTNET_TEST_SEAMS
      fault = flushFault_;
#endif
    }
    // The first block bytes change only under the LogLock, which this
    // thread holds; appends write behind them meanwhile.
    if (fault != nullptr) fault();
    written = platform::AppendToFile(file, logBuffer_.get(), block);
  } catch (...) {
    // Out of memory while writing: like a file that would not open, the
    // text stays for the next flush. Logging never fails its caller.
    written = false;
  }
  if (!written) return;
  const platform::MutexGuard lock(mutex_.get());
  std::memmove(logBuffer_.get(), logBuffer_.get() + block, length_ - block + 1);
  length_ -= block;
}

void Logger::UseFolder(const std::string& folder) {
  UseLogFile(folder + kLogFileName);
}

void Logger::UseLogFile(const std::string& path) {
  // The file it replaces is kept: a flush may be writing through it.
  FilePointer file(platform::PrepareAppendFile(path));
  const platform::MutexGuard lock(mutex_.get());
  replacedLogFiles_.push_back(std::move(logFile_));
  logFile_ = std::move(file);
}

#if KESTNET_TEST_SEAMS
void Logger::Append(const char* text) {
  if (text == nullptr) return;
  AppendText(text, std::strlen(text), nullptr, 0);
}

std::string Logger::BufferedTextForTests() {
  const platform::MutexGuard lock(mutex_.get());
  return std::string(logBuffer_.get(), length_);
}

void Logger::SetLogPathForTests(const std::string& path) { UseLogFile(path); }

void Logger::SetFlushFaultForTests(void (*fault)()) {
  const platform::MutexGuard lock(mutex_.get());
  flushFault_ = fault;
}

void Logger::ClearForTests() {
  const platform::MutexGuard lock(mutex_.get());
  length_ = 0;
  dropped_ = 0;
  logBuffer_[0] = '\0';
}
#endif

}  // namespace kestnet
