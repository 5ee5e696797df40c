// Logger: the process-wide log buffer, written to kestnet.log in blocks.
#ifndef KESTNET_LOG_LOGGER_H
#define KESTNET_LOG_LOGGER_H

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace kestnet {

class Logger {
 public:
  // Most text the buffer holds; one byte more flushes first.
  static constexpr std::size_t kBufferLimit = 0x80000;

  // The process's Logger, created on first use and never destroyed. Throws
  // std::bad_alloc when it cannot be created (the next call tries again):
  // the first record of a process comes from an export, whose frame catches
  // it.
  static Logger* Instance();

  // Appends a record's timestamp and message line together, so records
  // from several threads never interleave; flushes first when the whole
  // record would not fit, so a record is never split between two blocks.
  void AppendRecord(const char* timestamp, const char* line);
  // Writes the buffer to the log file (appending, or creating it) under the
  // LogLock and empties it; keeps the text when the file cannot be opened
  // or the write fails. Never throws.
  void Flush();

#if KESTNET_TEST_SEAMS
  // Tests only: adds one text to the buffer; an empty text, or one longer
  // than the buffer, is dropped. Flushes first when the text would not fit.
  void Append(const char* text);
  // Tests only: the buffered text, and a log file of their choice.
  std::string BufferedTextForTests();
  void SetLogPathForTests(const std::string& path);
  void ClearForTests();
  // Tests only: fault() runs in every later flush just before the file is
  // written, under the LogLock; one that throws stands for a write that runs
  // out of memory. nullptr ends it.
  void SetFlushFaultForTests(void (*fault)());
#endif

 private:
  Logger();
  // Appends first and then second (second may be null with length 0) as
  // one text: both go into the same block of the file.
  void AppendLocked(const char* first, std::size_t firstLength,
                    const char* second, std::size_t secondLength);
  void FlushLocked();

  platform::Mutex* const mutex;  // a thread mutex; guards everything below
  std::string logPath;           // host program's folder + "kestnet.log"
  char* logBuffer;               // kBufferLimit + 1 bytes, or null
  std::size_t length = 0;
#if KESTNET_TEST_SEAMS
  void (*flushFault)() = nullptr;
#endif
};

}  // namespace kestnet

#endif  // KESTNET_LOG_LOGGER_H
