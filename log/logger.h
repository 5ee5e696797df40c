// Logger: the process-wide log buffer, written to kestnet.log in blocks.
#ifndef KESTNET_LOG_LOGGER_H
#define KESTNET_LOG_LOGGER_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestnet {

class Logger {
 public:
  // Most text the buffer holds; one byte more flushes first.
  static constexpr std::size_t kBufferLimit = 0x80000;
  // How long a flush waits for the LogLock, the lock of the log file that
  // every process appending to it takes (platform::AppendFileLock), which
  // only the file's writers can hold. Another process holds it only
  // to append one block of at most kBufferLimit bytes, which takes
  // milliseconds; one that holds it longer is hung or stopped in a
  // debugger, and neither the synchronisation thread nor KestNetCleanup may
  // hang with it. The block then stays in the buffer for the next flush.
  static constexpr unsigned kLogLockWaitMilliseconds = 1000;

  // The process's Logger, created on first use and never destroyed. Throws
  // std::bad_alloc when it cannot be created, its mutex included (the next
  // call tries again): the first record of a process comes from an export,
  // whose frame catches it.
  static Logger* Instance();

  // Appends a record's timestamp and message line together, so records
  // from several threads never interleave. When the whole record would not
  // fit, a thread outside an AppendOnly scope flushes first, so a record is
  // never split between two blocks; inside one, or when that flush made no
  // room, the record is dropped, and the next flush that writes ends its
  // block with a record of how many were dropped. The oldest records stay:
  // they are the start of what went wrong.
  void AppendRecord(const char* timestamp, const char* line);
  // Writes the buffer to the log file (appending, or creating it) under the
  // LogLock, waiting at most kLogLockWaitMilliseconds for it, and takes the
  // written block out of the buffer; keeps the text when the lock is not
  // had, the file cannot be opened or the write fails. Records appended
  // while the file is written go into the buffer behind the block: the
  // buffer is not held for the write. Never throws.
  void Flush();
  // From now on the log file is folder (its separators the system's, one
  // at the end) + "kestnet.log": where the user's copy of kest.xml is kept
  // when the host program's folder refuses writes. The records buffered
  // so far go there too, with the next flush. Throws std::bad_alloc when
  // memory runs out, with the file as it was.
  void UseFolder(const std::string& folder);

  // While one lives on a thread, that thread's records never flush: one
  // that does not fit is dropped. The exports run inside one, so a host's
  // call never writes the file or waits for the LogLock; KestNetCleanup
  // flushes by its own call. Scopes may nest. Allocates nothing.
  class AppendOnly {
   public:
    AppendOnly();
    ~AppendOnly();
    AppendOnly(const AppendOnly&) = delete;
    AppendOnly& operator=(const AppendOnly&) = delete;

   private:
    const bool outer_;    // the thread was inside one already
    const bool counted_;  // its thread's word could not be set: counted
  };

#if KESTNET_TEST_SEAMS
  // Tests only: adds one text to the buffer as one record; an empty text,
  // or one longer than the buffer, is dropped without a count. Flushes
  // first, as AppendRecord does, when the text would not fit.
  void Append(const char* text);
  // Tests only: the buffered text, and a log file of their choice.
  std::string BufferedTextForTests();
  void SetLogPathForTests(const std::string& path);
  void ClearForTests();
  // Tests only: fault() runs in every later flush just before the file is
  // written, under the LogLock and outside the buffer's mutex; one that
  // throws stands for a write that runs out of memory. nullptr ends it.
  void SetFlushFaultForTests(void (*fault)());
#endif

 private:
  struct MutexRelease {
    void operator()(platform::Mutex* mutex) const {
      platform::DestroyMutex(mutex);
    }
  };
  struct FileRelease {
    void operator()(platform::AppendFile* file) const {
      platform::ReleaseAppendFile(file);
    }
  };
  using FilePointer = std::unique_ptr<platform::AppendFile, FileRelease>;

  // Throws std::bad_alloc when its mutex, its file name or its buffer
  // cannot be had, with whatever it had made released.
  Logger();
  // Appends first and then second (second may be null with length 0) as
  // one text, so both go into the same block of the file. False, with
  // nothing appended, only when the text does not fit beside what is
  // buffered; a text that can never go in (empty, longer than the buffer)
  // counts as taken.
  bool AppendLocked(const char* first, std::size_t firstLength,
                    const char* second, std::size_t secondLength);
  void AppendText(const char* first, std::size_t firstLength,
                  const char* second, std::size_t secondLength);
  // Puts the prepared file at path in place of the log file.
  void UseLogFile(const std::string& path);
  // Flush with a wait of at most milliseconds for the LogLock.
  void FlushWithin(unsigned milliseconds);
  // Ends the buffer with the record of the dropped records, if any and if
  // it fits the room kept for it.
  void AppendDropNoteLocked();

  // Set when a flush found the LogLock held for its whole wait: until one
  // gets it again, a record that would not fit tries the lock without
  // waiting, so a hung holder costs the synchronisation thread one wait,
  // not one per record.
  std::atomic<bool> lockMissed_{false};
  // A thread mutex; guards everything below.
  const std::unique_ptr<platform::Mutex, MutexRelease> mutex_;
  // The host program's folder + "kestnet.log", prepared once, so that a
  // flush allocates nothing (it may run at the process's end).
  FilePointer logFile_;
  // kBufferLimit bytes of records, room for the drop note, a terminator. A
  // flush reads the block at its start without the mutex while records go
  // in behind it.
  const std::unique_ptr<char[]> logBuffer_;
  std::size_t length_ = 0;
  unsigned long dropped_ = 0;  // records dropped since the last note
  // Files replaced by UseFolder, kept: a flush may be writing through one.
  std::vector<FilePointer> replacedLogFiles_;
#if KESTNET_TEST_SEAMS
  void (*flushFault_)() = nullptr;
#endif
};

}  // namespace kestnet

#endif  // KESTNET_LOG_LOGGER_H
