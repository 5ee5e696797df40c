// TipServerProcess on Windows. The test programs run under Wine, which has
// no Windows Python to start tipserver.py with; so CTest runs such a program
// as the child of tests/support/tip_server_broker.py, which starts the tip
// servers on the build machine. This side asks the broker for one server
// per Start over a loopback connection (the broker's port is in
// KESTNET_TIP_BROKER), and the server lives as long as that connection: a
// test program that dies leaves no server behind.

// winsock2.h brings windows.h itself, without the old winsock.h.
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/tip_server_process.h"

namespace kestnet::tests {

namespace {

// Every wait for the broker is bounded: a server gets 15 s to come up
// there, and 10 s to stop.
constexpr DWORD kReplyMilliseconds = 30000;
constexpr std::size_t kLineLimit = 400;

bool WinsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// The broker's port from the environment; 0 when there is none.
int BrokerPort() {
  char text[16];
  const DWORD length =
      GetEnvironmentVariableA("KESTNET_TIP_BROKER", text, sizeof text);
  if (length == 0 || length >= sizeof text) return 0;
  const long port = std::strtol(text, nullptr, 10);
  return port > 0 && port < 65536 ? static_cast<int>(port) : 0;
}

SOCKET Connect(int port) {
  // Not inherited: a host program started meanwhile must not keep the
  // connection, and with it the server, alive.
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return s;
  const DWORD wait = kReplyMilliseconds;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait),
             sizeof wait);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&wait),
             sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool SendAll(SOCKET s, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int chunk =
        send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (chunk <= 0) return false;
    sent += static_cast<std::size_t>(chunk);
  }
  return true;
}

// One line without its "\n"; false at the end, an error or the time limit.
// Read a byte at a time so that nothing after the line is taken.
bool ReadLine(SOCKET s, std::string& line) {
  line.clear();
  char c = 0;
  while (line.size() < kLineLimit) {
    if (recv(s, &c, 1, 0) != 1) return false;
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

bool ReadBytes(SOCKET s, std::size_t count, std::string& bytes) {
  bytes.assign(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const int chunk = recv(s, &bytes[got], static_cast<int>(count - got), 0);
    if (chunk <= 0) return false;
    got += static_cast<std::size_t>(chunk);
  }
  return true;
}

// The number after word in a line "word N"; -1 when it is not that line.
long long NumberAfter(const std::string& line, const std::string& word) {
  if (line.compare(0, word.size() + 1, word + " ") != 0) return -1;
  char* end = nullptr;
  const long long number =
      std::strtoll(line.c_str() + word.size() + 1, &end, 10);
  return end != nullptr && *end == '\0' ? number : -1;
}

}  // namespace

bool TipServerProcess::Start(const std::string& scriptJson,
                             const std::string& tipsJson) {
  Stop();
  // The broker refuses larger files; say so here rather than leave the
  // send waiting on a broker that stopped reading.
  constexpr std::size_t kBrokerPayloadLimit = 1 << 20;
  if (scriptJson.size() > kBrokerPayloadLimit ||
      tipsJson.size() > kBrokerPayloadLimit) {
    std::fprintf(stderr, "TipServerProcess: script or tips over 1 MiB\n");
    return false;
  }
  const int brokerPort = BrokerPort();
  if (brokerPort == 0) {
    std::fprintf(stderr,
                 "TipServerProcess: no KESTNET_TIP_BROKER; run the test "
                 "through tests/support/tip_server_broker.py (as CTest "
                 "does)\n");
    return false;
  }
  if (!WinsockReady()) return false;
  const SOCKET s = Connect(brokerPort);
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
