// A tip server (tools/tipserver) run as a child process for a test.
//
// The only test code that knows the operating system; tip_server_process_
// posix.cpp holds the POSIX variant, tip_server_process_win32.cpp the
// Windows one, which asks tip_server_broker.py on the build machine for the
// server (there is no Windows Python under Wine).
#ifndef KESTNET_TESTS_SUPPORT_TIP_SERVER_PROCESS_H
#define KESTNET_TESTS_SUPPORT_TIP_SERVER_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kestnet::tests {

class TipServerProcess {
 public:
  TipServerProcess() = default;
  TipServerProcess(const TipServerProcess&) = delete;
  TipServerProcess& operator=(const TipServerProcess&) = delete;
  ~TipServerProcess() { Stop(); }

  // Starts python3 tipserver.py on 127.0.0.1 with a port of the system's
  // choice, the tips of tipsJson (the sample tips when empty) and, unless
  // empty, the scripted replies; waits a bounded time for its port. False
  // when it did not come up.
  bool Start(const std::string& scriptJson, const std::string& tipsJson = "");
  // The same over HTTP/2 on TLS (h2_tipserver.py: the script may also set
  // "serial" and "header_bytes"), with a certificate for localhost that
  // CaFile names. False where there is no such server: without python3-h2,
  // and on Windows, whose broker has none.
  bool StartHttp2(const std::string& scriptJson,
                  const std::string& tipsJson = "");
  // The certificate an HTTP/2 server presents, to trust; "" otherwise.
  std::string CaFile() const;

  // Stops the server (SIGTERM, then SIGKILL if it lingers) and removes its
  // folder. Does nothing when it is not running.
  void Stop();

  // "http://127.0.0.1:PORT" ("https://localhost:PORT" over HTTP/2); ""
  // when not running.
  std::string BaseUrl() const;

  // The request targets the server received so far, one per request; empty
  // when none or not running.
  std::vector<std::string> RequestLog() const;

 private:
  bool Launch(const std::string& program, const std::string& scriptJson,
              const std::string& tipsJson, bool http2);

  int processId = 0;
  int port = 0;
  bool http2 = false;
  std::string folder;  // the port file, request log and output live here
  // Windows: the connection to the broker; the server lives as long as it.
  std::intptr_t connection = -1;
};

}  // namespace kestnet::tests

#endif  // KESTNET_TESTS_SUPPORT_TIP_SERVER_PROCESS_H
