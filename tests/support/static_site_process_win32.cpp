// StaticSiteProcess on Windows: the test programs run under Wine, which has
// neither Python nor nginx, so tip_server_broker.py on the build machine
// publishes the catalogue and runs nginx; the site lives as long as the
// connection to the broker.
#include <cstdio>
#include <string>
#include <vector>

#include "support/broker_client_win32.h"
#include "support/static_site_process.h"
#include "sync/fetch_session.h"
#include "sync/sync_seams.h"

namespace kestnet::tests {

namespace {

// Sends "WORD SIZE\n" and the catalogue; false when it is too large for the
// broker or the connection failed.
bool SendCatalogue(SOCKET s, const std::string& word,
                   const std::string& catalogueJson) {
  if (catalogueJson.size() > broker::kPayloadLimit) {
    std::fprintf(stderr, "StaticSiteProcess: catalogue over 1 MiB\n");
    return false;
  }
  return broker::SendAll(s, word + " " + std::to_string(catalogueJson.size()) +
                                "\n" + catalogueJson);
}

}  // namespace

bool StaticSiteProcess::Start(const std::string& catalogueJson,
                              Transport transportWanted) {
  Stop();
  transport = transportWanted;
  const SOCKET s = broker::Connect();
  if (s == INVALID_SOCKET) return false;
  connection = static_cast<std::intptr_t>(s);
  const std::string word = transport == Transport::Https2  ? "site http2"
                           : transport == Transport::Https ? "site https"
                                                           : "site http";
  std::string line;
  if (SendCatalogue(s, word, catalogueJson) && broker::ReadLine(s, line)) {
    const long long number = broker::NumberAfter(line, "port");
    if (number > 0 && number < 65536) {
      port = static_cast<int>(number);
      return true;
    }
    std::fprintf(stderr, "StaticSiteProcess: %s\n", line.c_str());
  }
  Stop();
  return false;
}

bool StaticSiteProcess::Republish(const std::string& catalogueJson) {
  if (connection == -1 || port == 0) return false;
  const SOCKET s = static_cast<SOCKET>(connection);
  std::string line;
  if (!SendCatalogue(s, "publish", catalogueJson) ||
      !broker::ReadLine(s, line)) {
    return false;
  }
  if (line != "published") {
    std::fprintf(stderr, "StaticSiteProcess: %s\n", line.c_str());
  }
  return line == "published";
}

std::vector<std::string> StaticSiteProcess::Requests() const {
  std::vector<std::string> lines;
  if (connection == -1 || port == 0) return lines;
  const SOCKET s = static_cast<SOCKET>(connection);
  std::string line;
  std::string log;
  if (!broker::SendAll(s, "requests\n") || !broker::ReadLine(s, line)) {
    return lines;
  }
  const long long size = broker::NumberAfter(line, "requests");
  if (size < 0 || !broker::ReadBytes(s, static_cast<std::size_t>(size), log)) {
    return lines;
  }
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void StaticSiteProcess::Stop() {
  if (connection != -1) {
    const SOCKET s = static_cast<SOCKET>(connection);
    // Waits for the broker to confirm, so that nginx and its folder are
    // gone when Stop returns; a broker that does not answer stops the site
    // anyway once the connection closes.
    std::string line;
    if (port > 0 && broker::SendAll(s, "stop\n")) broker::ReadLine(s, line);
    closesocket(s);
    connection = -1;
  }
  port = 0;
}

// Wine's Schannel accepts any certificate, so there is no trust to check.
std::string StaticSiteProcess::CaFile() const { return ""; }

void SetTestCaFileForChildren(const std::string& path) {
  SetEnvironmentVariableA(kTestCaFileVariable,
                          path.empty() ? nullptr : path.c_str());
}

}  // namespace kestnet::tests
