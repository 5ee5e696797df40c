#include "log/logger.h"

#include <cstring>
#include <new>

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

Logger::Logger()
    : logPath(ComputeLogPath()),
      logBuffer(new (std::nothrow) char[kBufferLimit + 1]) {
  if (logBuffer != nullptr) logBuffer[0] = '\0';
}

Logger* Logger::Instance() {
  // The buffer is never released: records may come until the process ends.
  static Logger* const instance = new (std::nothrow) Logger;
  return instance;
}

int Logger::Append(const char* text) {
  if (text == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutex);
  AppendLocked(text, std::strlen(text));
  return 0;
}

void Logger::AppendRecord(const char* timestamp, const char* line) {
  const std::size_t stampLength = std::strlen(timestamp);
  const std::size_t lineLength = std::strlen(line);
  std::lock_guard<std::mutex> lock(mutex);
  AppendLocked(timestamp, stampLength);
  AppendLocked(line, lineLength);
}

void Logger::AppendLocked(const char* text, std::size_t textLength) {
  if (logBuffer == nullptr || textLength == 0 || textLength > kBufferLimit) {
    return;
  }
  if (length + textLength > kBufferLimit) {
    FlushLocked();
    // Whatever the flush achieved: a buffer that could not be written is
    // given up so that the newest records are kept.
    length = 0;
  }
  std::memcpy(logBuffer + length, text, textLength + 1);
  length += textLength;
}

int Logger::Flush() {
  std::lock_guard<std::mutex> lock(mutex);
  FlushLocked();
  return 0;
}

void Logger::FlushLocked() {
  platform::Mutex* fileLock = LogLock();
  platform::LockMutex(fileLock);
  if (logBuffer != nullptr && length > 0) {
    const char* mode = platform::CanOpenForReading(logPath) ? "a" : "w";
    if (platform::WriteTextFile(logPath, mode, logBuffer, length)) {
      length = 0;
      logBuffer[0] = '\0';
    }
  }
  platform::UnlockMutex(fileLock);
}

#if KESTNET_TEST_SEAMS
std::string Logger::BufferedTextForTests() {
  std::lock_guard<std::mutex> lock(mutex);
  return logBuffer != nullptr ? std::string(logBuffer, length) : std::string();
}

void Logger::SetLogPathForTests(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex);
  logPath = path;
}

void Logger::ClearForTests() {
  std::lock_guard<std::mutex> lock(mutex);
  length = 0;
  if (logBuffer != nullptr) logBuffer[0] = '\0';
}
#endif

}  // namespace kestnet
