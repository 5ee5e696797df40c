// The launcher on Windows, RunProcess: CreateProcessW with stdin on NUL and
// two overlapped pipes for stdout and stderr, drained by one thread, and
// TerminateProcess at the time limit.
//
// The program and the folder are paths in UTF-8, as the harness makes them;
// the arguments arrive in the ANSI code page, the way a host program
// receives them in argv. All are quoted as UTF-16, where a trail byte of a
// double-byte character cannot pass for a backslash. What the child
// writes in text mode comes back as a text-mode reader sees it: CR LF as "\n",
// so that both builds compare the same output.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "support/child_process.h"

namespace kestnet::tests {

namespace {

using Clock = std::chrono::steady_clock;

// How long a terminated child may take to be gone.
constexpr DWORD kKilledMilliseconds = 10000;

DWORD MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

// Text in codePage (CP_ACP, CP_UTF8) as UTF-16; "" when it does not
// convert.
std::wstring Wide(const std::string& text, UINT codePage) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int units =
      MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, &wide[0], units);
  return wide;
}

// One argument quoted so that the child's command-line parser gives it back
// unchanged: backslashes are literal except before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() &&
      argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Before the closing quote they are doubled too.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The read end of a pipe that can be read with OVERLAPPED (CreatePipe's
// cannot), and an inheritable write end for the child.
bool MakeOutputPipe(HANDLE& readEnd, HANDLE& writeEnd) {
  static std::atomic<unsigned> counter{0};
  const std::string name = "\\\\.\\pipe\\kestnet-child-" +
                           std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(counter.fetch_add(1));
  readEnd =
      CreateNamedPipeA(name.c_str(),
                       PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                           FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, 65536, 65536, 0, nullptr);
  if (readEnd == INVALID_HANDLE_VALUE) {
    readEnd = nullptr;
    return false;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  writeEnd = CreateFileA(name.c_str(), GENERIC_WRITE, 0, &inherit,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writeEnd == INVALID_HANDLE_VALUE) {
    writeEnd = nullptr;
    CloseIfOpen(readEnd);
    return false;
  }
  return true;
}

// One pipe being drained: a read in flight at a time.
struct Drain {
  HANDLE pipe = nullptr;
  HANDLE event = nullptr;
  OVERLAPPED overlapped{};
  char buffer[4096];
  bool pending = false;
  std::string* sink = nullptr;

  bool Open() const { return pipe != nullptr; }

  void Close() {
    if (pending) {
      CancelIo(pipe);
      DWORD ignored = 0;
      GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
      pending = false;
    }
    CloseIfOpen(pipe);
    CloseIfOpen(event);
  }

  // Takes what has arrived and starts the next read; closes the pipe at
  // its end (the child and everything that inherited it are gone).
  void Pump() {
    for (;;) {
      DWORD got = 0;
      if (pending) {
        if (!GetOverlappedResult(pipe, &overlapped, &got, FALSE)) {
          if (GetLastError() == ERROR_IO_INCOMPLETE) return;
          pending = false;
          Close();
          return;
        }
        pending = false;
        sink->append(buffer, got);
      }
      ResetEvent(event);
      overlapped = OVERLAPPED{};
      overlapped.hEvent = event;
      if (ReadFile(pipe, buffer, sizeof buffer, &got, &overlapped)) {
        // Done at once; the result is read on the next turn.
        pending = true;
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) {
        pending = true;
        return;
      }
      Close();
      return;
    }
  }
};

// text with every CR LF as "\n"; a lone CR stays.
std::string TextModeRead(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

// Reads both pipes until they are closed or the deadline passes; false at
// the deadline.
bool DrainAll(Drain& out, Drain& err, Clock::time_point deadline) {
  out.Pump();
  err.Pump();
  while (out.Open() || err.Open()) {
    HANDLE events[2];
    Drain* drains[2];
    DWORD count = 0;
    for (Drain* d : {&out, &err}) {
      if (!d->Open()) continue;
      events[count] = d->event;
      drains[count++] = d;
    }
    const DWORD wait = MillisecondsUntil(deadline);
    if (wait == 0) return false;
    const DWORD which = WaitForMultipleObjects(count, events, FALSE, wait);
    if (which == WAIT_TIMEOUT) return false;
    if (which >= WAIT_OBJECT_0 + count) return false;
    drains[which - WAIT_OBJECT_0]->Pump();
  }
  return true;
}

// Made inheritable handles reach only the child they are meant for: two
// threads starting children at once would otherwise hand each other's pipe
// ends on, and a pipe would stay open for as long as the other child runs.
std::mutex startLock;

}  // namespace

ProcessResult RunProcess(const std::string& program,
                         const std::vector<std::string>& arguments,
                         const std::string& workingFolder,
                         std::chrono::milliseconds timeLimit) {
  ProcessResult result;
  Drain out;
  Drain err;
  out.sink = &result.output;
  err.sink = &result.errors;
  HANDLE outWrite = nullptr;
  HANDLE errWrite = nullptr;
  HANDLE input = nullptr;
  PROCESS_INFORMATION child{};

  const std::wstring application = Wide(program, CP_UTF8);
  std::wstring commandLine;
  AppendQuoted(commandLine, application);
  for (const std::string& argument : arguments) {
    commandLine += L' ';
    AppendQuoted(commandLine, Wide(argument, CP_ACP));
  }
  std::wstring folder = Wide(workingFolder, CP_UTF8);
  for (wchar_t& c : folder) {
    if (c == L'/') c = L'\\';
  }

  const Clock::time_point deadline = Clock::now() + timeLimit;
  BOOL created = FALSE;
  {
    std::lock_guard<std::mutex> lock(startLock);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    input =
        CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    out.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    err.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (input == INVALID_HANDLE_VALUE || out.event == nullptr ||
        err.event == nullptr || !MakeOutputPipe(out.pipe, outWrite) ||
        !MakeOutputPipe(err.pipe, errWrite)) {
      if (input == INVALID_HANDLE_VALUE) input = nullptr;
      CloseIfOpen(input);
      CloseIfOpen(outWrite);
      CloseIfOpen(errWrite);
      out.Close();
      err.Close();
      return result;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    // No console of its own: under Wine a console comes with a conhost.exe,
    // which outlives a child killed at the wrong moment and keeps the
    // test's own output open, so that CTest waits on it. The child's output
    // goes to the pipes all the same.
    created = CreateProcessW(application.c_str(), &commandLine[0], nullptr,
                             nullptr, TRUE, DETACHED_PROCESS, nullptr,
                             folder.empty() ? nullptr : folder.c_str(),
                             &startup, &child);
    // Only the child holds the write ends now, so the pipes end with it.
    CloseIfOpen(input);
    CloseIfOpen(outWrite);
    CloseIfOpen(errWrite);
  }
  result.started = true;
  if (!created) {
    // Like a POSIX exec that failed: no such program, or no such folder.
    out.Close();
    err.Close();
    result.exitCode = 127;
    return result;
  }
  CloseIfOpen(child.hThread);

  if (!DrainAll(out, err, deadline)) {
    result.timedOut = true;
    TerminateProcess(child.hProcess, 1);
  }
  out.Close();
  err.Close();
  result.output = TextModeRead(result.output);
  result.errors = TextModeRead(result.errors);
  if (!result.timedOut &&
      WaitForSingleObject(child.hProcess, MillisecondsUntil(deadline)) !=
          WAIT_OBJECT_0) {
    result.timedOut = true;
    TerminateProcess(child.hProcess, 1);
  }
  // A killed child is gone once its handle is signalled.
  WaitForSingleObject(child.hProcess, kKilledMilliseconds);
  DWORD code = 0;
  if (!result.timedOut && GetExitCodeProcess(child.hProcess, &code)) {
    result.exitCode = static_cast<int>(code);
  }
  CloseIfOpen(child.hProcess);
  return result;
}

}  // namespace kestnet::tests
