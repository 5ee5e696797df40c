// The Windows test programs' side of tip_server_broker.py: the loopback
// connection to the broker on the build machine (its port is in
// KESTNET_TIP_BROKER) and the lines and bytes that travel on it. Each
// helper the broker starts lives as long as its connection.
#ifndef KESTNET_TESTS_SUPPORT_BROKER_CLIENT_WIN32_H
#define KESTNET_TESTS_SUPPORT_BROKER_CLIENT_WIN32_H

// winsock2.h brings windows.h itself, without the old winsock.h.
#include <winsock2.h>

#include <cstddef>
#include <string>

namespace kestnet::tests::broker {

// Most the broker takes in one request: a larger one is refused there.
constexpr std::size_t kPayloadLimit = 4 << 20;

// A new connection to the broker, not inherited by child processes, with
// every wait on it bounded (30 s); INVALID_SOCKET when there is no broker
// (a message says why) or it cannot be reached.
SOCKET Connect();

bool SendAll(SOCKET s, const std::string& bytes);

// One line without its "\n"; false at the end, an error or the time limit.
bool ReadLine(SOCKET s, std::string& line);

bool ReadBytes(SOCKET s, std::size_t count, std::string& bytes);

// The number after word in a line "word N"; -1 when it is not that line.
long long NumberAfter(const std::string& line, const std::string& word);

}  // namespace kestnet::tests::broker

#endif  // KESTNET_TESTS_SUPPORT_BROKER_CLIENT_WIN32_H
