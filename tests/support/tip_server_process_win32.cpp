// TipServerProcess on Windows. The test programs run under Wine, which has
// no Windows Python to start tipserver.py with; so CTest runs such a program
// as the child of tests/support/tip_server_broker.py, which starts the tip
// servers on the build machine. This side asks the broker for one server
// per Start over a loopback connection (the broker's port is in
// KESTNET_TIP_BROKER), and the server lives as long as that connection: a
// test program that dies leaves no server behind.

#include <cstdio>
#include <string>

#include "support/broker_client_win32.h"
#include "support/tip_server_process.h"

namespace kestnet::tests {

using broker::NumberAfter;
using broker::ReadBytes;
using broker::ReadLine;
using broker::SendAll;

bool TipServerProcess::Start(const std::string& scriptJson,
                             const std::string& tipsJson) {
  Stop();
  // The broker refuses larger files; say so here rather than leave the
  // send waiting on a broker that stopped reading.
  if (scriptJson.size() > broker::kPayloadLimit ||
      tipsJson.size() > broker::kPayloadLimit) {
    std::fprintf(stderr, "TipServerProcess: script or tips over 4 MiB\n");
    return false;
  }
  const SOCKET s = broker::Connect();
  if (s == INVALID_SOCKET) return false;
  connection = static_cast<std::intptr_t>(s);
  std::string line;
  const bool asked = SendAll(s, "start " + std::to_string(scriptJson.size()) +
                                    " " + std::to_string(tipsJson.size()) +
                                    "\n" + scriptJson + tipsJson);
  if (asked && ReadLine(s, line)) {
    const long long number = NumberAfter(line, "port");
    if (number > 0 && number < 65536) {
      port = static_cast<int>(number);
      return true;
    }
    std::fprintf(stderr, "TipServerProcess: %s\n", line.c_str());
  }
  Stop();
  return false;
}

// The broker serves HTTP/1.1 only.
bool TipServerProcess::StartHttp2(const std::string&, const std::string&) {
  return false;
}

std::string TipServerProcess::CaFile() const { return ""; }

void TipServerProcess::Stop() {
  if (connection != -1) {
    const SOCKET s = static_cast<SOCKET>(connection);
    // Waits for the broker to confirm, so that the port and the server's
    // folder are gone when Stop returns; a broker that does not answer
    // stops the server anyway once the connection closes.
    std::string line;
    if (port > 0 && SendAll(s, "stop\n")) ReadLine(s, line);
    closesocket(s);
    connection = -1;
  }
  port = 0;
}

std::string TipServerProcess::BaseUrl() const {
  return port > 0 ? "http://127.0.0.1:" + std::to_string(port) : "";
}

std::vector<std::string> TipServerProcess::RequestLog() const {
  std::vector<std::string> targets;
  if (connection == -1 || port == 0) return targets;
  const SOCKET s = static_cast<SOCKET>(connection);
  std::string line;
  std::string log;
  if (!SendAll(s, "requests\n") || !ReadLine(s, line)) return targets;
  const long long size = NumberAfter(line, "requests");
  if (size < 0 || !ReadBytes(s, static_cast<std::size_t>(size), log)) {
    return targets;
  }
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    targets.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  return targets;
}

}  // namespace kestnet::tests
