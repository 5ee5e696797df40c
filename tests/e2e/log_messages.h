// Reading kestnet.log in end-to-end tests.
#ifndef KESTNET_TESTS_E2E_LOG_MESSAGES_H
#define KESTNET_TESTS_E2E_LOG_MESSAGES_H

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/host_folder.h"

namespace kestnet::tests {

// The records of a log without their timestamps, from the method name on.
inline std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> messages;
  for (const std::string& line : Lines(log)) {
    const std::size_t at = line.find("[kestnet] ");
    messages.push_back(at == std::string::npos ? line : line.substr(at + 10));
  }
  return messages;
}

// True when one record of the log is exactly message.
inline bool Logged(const std::string& log, const std::string& message) {
  const std::vector<std::string> messages = Messages(log);
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

}  // namespace kestnet::tests

#endif  // KESTNET_TESTS_E2E_LOG_MESSAGES_H
