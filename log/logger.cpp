#include "log/logger.h"

#include <cstdio>
#include <cstring>

#include "log/log_lock.h"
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

// Whether this thread is inside a Logger::AppendOnly scope. A trivially
// destructible thread_local, so that a thread that ends leaves nothing
// behind to run.
thread_local bool appendOnly = false;

// The host program's folder as the system writes it, then kestnet.log.
// Without a readable name the log goes to the current folder rather than
// to a cut or guessed path.
std::string ComputeLogPath() { return platform::HostFolder() + kLogFileName; }

}  // namespace

Logger::AppendOnly::AppendOnly() : outer_(appendOnly) { appendOnly = true; }

Logger::AppendOnly::~AppendOnly() { appendOnly = outer_; }

// Without its mutex the buffer could not keep the records of several threads
// apart: such a Logger gets no buffer and drops every record.
Logger::Logger()
    : mutex(platform::CreateThreadMutex()),
      logFile(platform::PrepareAppendFile(ComputeLogPath())),
      logBuffer(mutex != nullptr ? new char[kBufferLimit + kDropNoteRoom + 1]
                                 : nullptr) {
  if (logBuffer != nullptr) logBuffer[0] = '\0';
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
    const platform::MutexGuard lock(mutex);
    if (AppendLocked(first, firstLength, second, secondLength)) return;
    if (appendOnly) {
      ++dropped;
      return;
    }
  }
  // A flush takes the LogLock before the buffer's mutex, so the mutex is
  // let go for it. After a wait that came to nothing, later records only
  // try the lock.
  FlushWithin(lockMissed.load() ? 0 : kLogLockWaitMilliseconds);
  const platform::MutexGuard lock(mutex);
  // Whatever the flush achieved: a record that still does not fit is
  // dropped, and the buffered block, older, stays for the next flush.
  if (!AppendLocked(first, firstLength, second, secondLength)) ++dropped;
}

bool Logger::AppendLocked(const char* first, std::size_t firstLength,
                          const char* second, std::size_t secondLength) {
  const std::size_t textLength = firstLength + secondLength;
  if (logBuffer == nullptr || textLength == 0 || textLength > kBufferLimit) {
    return true;
  }
  if (length > kBufferLimit || textLength > kBufferLimit - length) {
    return false;
  }
  std::memcpy(logBuffer + length, first, firstLength);
  if (secondLength > 0) {
    std::memcpy(logBuffer + length + firstLength, second, secondLength);
  }
  length += textLength;
  logBuffer[length] = '\0';
  return true;
}

void Logger::AppendDropNoteLocked() {
  if (dropped == 0) return;
  char note[kDropNoteRoom];
  FormatTimestamp(platform::CurrentLocalTime(), note);
  const std::size_t stamp = std::strlen(note);
  const int line = std::snprintf(note + stamp, sizeof note - stamp,
                                 kDropNoteFormat, dropped);
  if (line <= 0 || static_cast<std::size_t>(line) >= sizeof note - stamp) {
    return;
  }
  const std::size_t noteLength = stamp + static_cast<std::size_t>(line);
  // Past a full buffer only while an earlier note waits there unwritten;
  // this one then waits for room.
  if (length + noteLength > kBufferLimit + kDropNoteRoom) return;
  std::memcpy(logBuffer + length, note, noteLength + 1);
  length += noteLength;
  dropped = 0;
}

void Logger::Flush() { FlushWithin(kLogLockWaitMilliseconds); }

void Logger::FlushWithin(unsigned milliseconds) {
  {
    // Nothing to write: no wait for a lock that another process may hold.
    // The buffer's own mutex is held for moments only, but the wait for it
    // is bounded too: at a Windows process's end the system may have ended
    // a thread that held it.
    const platform::TimedMutexGuard lock(mutex, milliseconds);
    if (!lock.Held()) return;
    if (logBuffer == nullptr || (length == 0 && dropped == 0)) return;
  }
  // Taken before the buffer's mutex and held until the block is out of the
  // buffer, so it also keeps this process's flushes one after the other.
  // Released on every way out: a lock left held would stop every later
  // flush of every process that shares the log, KestNetCleanup's included.
  const platform::TimedMutexGuard fileLock(LogLock(), milliseconds);
  lockMissed.store(!fileLock.Held());
  if (!fileLock.Held()) return;
  std::size_t block = 0;
  bool written = false;
  try {
    const platform::AppendFile* file = nullptr;
    void (*fault)() = nullptr;
    {
      const platform::MutexGuard lock(mutex);
      if (logBuffer == nullptr) return;
      AppendDropNoteLocked();
      block = length;
      if (block == 0) return;
      file = logFile;
#if KESTNET_TEST_SEAMS
      fault = flushFault;
#endif
    }
    // The first block bytes change only under the LogLock, which this
    // thread holds; appends write behind them meanwhile.
    if (fault != nullptr) fault();
    written = platform::AppendToFile(file, logBuffer, block);
  } catch (...) {
    // Out of memory while writing: like a file that would not open, the
    // text stays for the next flush. Logging never fails its caller.
    written = false;
  }
  if (!written) return;
  const platform::MutexGuard lock(mutex);
  std::memmove(logBuffer, logBuffer + block, length - block + 1);
  length -= block;
}

void Logger::UseFolder(const std::string& folder) {
  platform::AppendFile* file = platform::PrepareAppendFile(folder + kLogFileName);
  const platform::MutexGuard lock(mutex);
  try {
    replacedLogFiles.push_back(logFile);
  } catch (...) {
    platform::ReleaseAppendFile(file);
    throw;
  }
  logFile = file;
}

#if KESTNET_TEST_SEAMS
void Logger::Append(const char* text) {
  if (text == nullptr) return;
  AppendText(text, std::strlen(text), nullptr, 0);
}

std::string Logger::BufferedTextForTests() {
  const platform::MutexGuard lock(mutex);
  return logBuffer != nullptr ? std::string(logBuffer, length) : std::string();
}

void Logger::SetLogPathForTests(const std::string& path) {
  // The file it replaces is kept: a flush may be writing through it.
  platform::AppendFile* file = platform::PrepareAppendFile(path);
  const platform::MutexGuard lock(mutex);
  replacedLogFiles.push_back(logFile);
  logFile = file;
}

void Logger::SetFlushFaultForTests(void (*fault)()) {
  const platform::MutexGuard lock(mutex);
  flushFault = fault;
}

void Logger::ClearForTests() {
  const platform::MutexGuard lock(mutex);
  length = 0;
  dropped = 0;
  if (logBuffer != nullptr) logBuffer[0] = '\0';
}
#endif

}  // namespace kestnet
