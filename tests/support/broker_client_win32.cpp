// The connection to tip_server_broker.py: Winsock, blocking calls with
// time limits.
#include "support/broker_client_win32.h"

#include <cstdio>
#include <cstdlib>

namespace kestnet::tests::broker {

namespace {

// Every wait for the broker is bounded: a helper gets 15 s to come up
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

}  // namespace

SOCKET Connect() {
  const int port = BrokerPort();
  if (port == 0) {
    std::fprintf(stderr,
                 "no KESTNET_TIP_BROKER; run the test through "
                 "tests/support/tip_server_broker.py (as CTest does)\n");
    return INVALID_SOCKET;
  }
  if (!WinsockReady()) return INVALID_SOCKET;
  // Not inherited: a host program started meanwhile must not keep the
  // connection, and with it the helper, alive.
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

// A byte at a time, so that nothing after the line is taken.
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

long long NumberAfter(const std::string& line, const std::string& word) {
  if (line.compare(0, word.size() + 1, word + " ") != 0) return -1;
  char* end = nullptr;
  const long long number =
      std::strtoll(line.c_str() + word.size() + 1, &end, 10);
  return end != nullptr && *end == '\0' ? number : -1;
}

}  // namespace kestnet::tests::broker
