#include "log/logger.h"

#include <cstring>

#include "log/log_lock.h"
#include "platform/platform.h"

namespace kestnet {

namespace {

constexpr const char kLogFileName[] = "kestnet.log";

// The host program's folder as the system writes it, then kestnet.log.
// Without a readable name the log goes to the current folder rather than
// to a cut or guessed path.
std::string ComputeLogPath() { return platform::HostFolder() + kLogFileName; }

}  // namespace

// Without its mutex the buffer could not keep the records of several threads
// apart: such a Logger gets no buffer and drops every record.
Logger::Logger()
    : mutex(platform::CreateThreadMutex()),
      logPath(ComputeLogPath()),
      logBuffer(mutex != nullptr ? new char[kBufferLimit + 1] : nullptr) {
  if (logBuffer != nullptr) logBuffer[0] = '\0';
}

Logger* Logger::Instance() {
  // The buffer is never released: records may come until the process ends.
  static Logger* const instance = new Logger;
  return instance;
}

void Logger::AppendRecord(const char* timestamp, const char* line) {
  const std::size_t stampLength = std::strlen(timestamp);
  const std::size_t lineLength = std::strlen(line);
  const platform::MutexGuard lock(mutex);
  AppendLocked(timestamp, stampLength, line, lineLength);
}

// The room is checked for both pieces at once: a flush between them would
// write a block that ends in a bare timestamp, and another process's block
// could land between the halves.
void Logger::AppendLocked(const char* first, std::size_t firstLength,
                          const char* second, std::size_t secondLength) {
  const std::size_t textLength = firstLength + secondLength;
  if (logBuffer == nullptr || textLength == 0 || textLength > kBufferLimit) {
    return;
  }
  if (length + textLength > kBufferLimit) {
    FlushLocked();
    // Whatever the flush achieved: a buffer that could not be written is
    // given up so that the newest records are kept.
    length = 0;
  }
  std::memcpy(logBuffer + length, first, firstLength);
  if (secondLength > 0) {
    std::memcpy(logBuffer + length + firstLength, second, secondLength);
  }
  length += textLength;
  logBuffer[length] = '\0';
}

void Logger::Flush() {
  const platform::MutexGuard lock(mutex);
  FlushLocked();
}

void Logger::FlushLocked() {
  // Released on every way out: a lock left held would stop every later
  // flush of every process that shares the log, KestNetCleanup's included.
  const platform::MutexGuard fileLock(LogLock());
  if (logBuffer == nullptr || length == 0) return;
  bool written = false;
  try {
#if KESTNET_TEST_SEAMS
    if (flushFault != nullptr) flushFault();
#endif
    const char* mode = platform::CanOpenForReading(logPath) ? "a" : "w";
    written = platform::WriteTextFile(logPath, mode, logBuffer, length);
  } catch (...) {
    // Out of memory while writing: like a file that would not open, the
    // text stays for the next flush. Logging never fails its caller.
    written = false;
  }
  if (written) {
    length = 0;
    logBuffer[0] = '\0';
  }
}

#if KESTNET_TEST_SEAMS
void Logger::Append(const char* text) {
  if (text == nullptr) return;
  const platform::MutexGuard lock(mutex);
  AppendLocked(text, std::strlen(text), nullptr, 0);
}

std::string Logger::BufferedTextForTests() {
  const platform::MutexGuard lock(mutex);
  return logBuffer != nullptr ? std::string(logBuffer, length) : std::string();
}

void Logger::SetLogPathForTests(const std::string& path) {
  const platform::MutexGuard lock(mutex);
  logPath = path;
}

void Logger::SetFlushFaultForTests(void (*fault)()) {
  const platform::MutexGuard lock(mutex);
  flushFault = fault;
}

void Logger::ClearForTests() {
  const platform::MutexGuard lock(mutex);
  length = 0;
  if (logBuffer != nullptr) logBuffer[0] = '\0';
}
#endif

}  // namespace kestnet
