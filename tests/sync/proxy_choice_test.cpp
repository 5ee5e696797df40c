// The run's proxy on the POSIX build: only the environment's variables,
// which libcurl follows by itself, and one record per session that names
// what the requests go through, without credentials. The Windows choices
// (the user's settings, scripts, bypass lists) are checked under Wine by
// tests/windows/proxy_test.py.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "log/logger.h"
#include "support/sync_runs.h"
#include "sync/fetch_session.h"

namespace kestnet {
namespace {

const char* const kVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy",  "ALL_PROXY",   "no_proxy",
                                  "NO_PROXY"};

// A proxy on 127.0.0.1 that takes one request, keeps its first line and
// answers 502; a client that never comes is waited for at most 15 s.
class OneRequestProxy {
 public:
  OneRequestProxy() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address),
                    &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneRequestProxy() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  OneRequestProxy(const OneRequestProxy&) = delete;
  OneRequestProxy& operator=(const OneRequestProxy&) = delete;

  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }
  // For a proxy that no request came to: ends its wait with a connection
  // that sends nothing, and gives the request line ("" when none came).
  std::string EndWait() {
    const int nudge = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    connect(nudge, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(nudge);
    return RequestLine();
  }
  // The request line; "" when none came. Call after the request ended.
  std::string RequestLine() {
    if (thread_.joinable()) thread_.join();
    return line_.substr(0, line_.find("\r\n"));
  }

 private:
  void Serve() {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 15000) != 1) return;
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[4096];
    while (line_.find("\r\n\r\n") == std::string::npos) {
      pollfd reading{client, POLLIN, 0};
      if (poll(&reading, 1, 15000) != 1) break;
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      line_.append(buffer, static_cast<std::size_t>(got));
    }
    const char reply[] =
        "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
    close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string line_;
};

class ProxyChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeTransport();
    for (const char* name : kVariables) unsetenv(name);
    Logger::Instance()->ClearForTests();
  }
  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
  }
  static std::vector<std::string> ProxyRecords() {
    std::vector<std::string> records = tests::RecordsWith("");
    std::vector<std::string> proxy;
    for (const std::string& r : records) {
      if (tests::IsProxyRecord(r)) proxy.push_back(r);
    }
    return proxy;
  }
};

TEST_F(ProxyChoiceTest, NoVariableMeansNoProxyOncePerSession) {
  FetchSession session;
  session.ChooseProxy("http://127.0.0.1:1/list");
  session.ChooseProxy("http://127.0.0.1:1/list");
  EXPECT_EQ(ProxyRecords(),
            (std::vector<std::string>{
                "KestNet::SynchronizationFromServer: no proxy (none set)"}));
}

// A variable libcurl reads sends the request to its proxy, and the record
// hides the proxy's credentials; one it does not read, or no_proxy, leaves
// the request direct (to a closed port of 127.0.0.1, so that nothing is
// looked up or sent off this machine).
TEST_F(ProxyChoiceTest, TheEnvironmentsProxyIsLibcurlsOwn) {
  struct Case {
    const char* name;
    const char* url;
    const char* requestLine;  // at the proxy; "" for none
    const char* record;       // %s stands for the proxy's host and port
  };
  const Case cases[] = {
      {"http_proxy", "http://tips.test/x", "GET http://tips.test/x HTTP/1.1",
       "proxy=http://***@%s (the environment's http_proxy)"},
      {"HTTPS_PROXY", "https://tips.test/x", "CONNECT tips.test:443 HTTP/1.1",
       "proxy=http://***@%s (the environment's HTTPS_PROXY)"},
      {"all_proxy", "http://tips.test/x", "GET http://tips.test/x HTTP/1.1",
       "proxy=http://***@%s (the environment's all_proxy)"},
      // Not libcurl's name for http: the upper-case one is ignored.
      {"HTTP_PROXY", "http://127.0.0.1:1/x", "", "no proxy (none set)"},
      {"no_proxy", "http://127.0.0.1:1/x", "",
       "no proxy (the environment's no_proxy)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logger::Instance()->ClearForTests();
    OneRequestProxy proxy;
    const std::string hostPort = proxy.Url().substr(7);
    const std::string value = std::string(c.name) == "no_proxy"
                                  ? "*"
                                  : "http://user:secret@" + hostPort;
    setenv(c.name, value.c_str(), 1);
    Attempt attempt;
    {
      FetchSession session;
      session.ChooseProxy(c.url);
      attempt = session.FetchOne(c.url);
    }
    unsetenv(c.name);
    std::string record =
        std::string("KestNet::SynchronizationFromServer: ") + c.record;
    const std::size_t at = record.find("%s");
    if (at != std::string::npos) record.replace(at, 2, hostPort);
    EXPECT_EQ(ProxyRecords(), std::vector<std::string>{record});
    if (*c.requestLine == '\0') {
      EXPECT_EQ(attempt.transferCode, CURLE_COULDNT_CONNECT);
      EXPECT_EQ(proxy.EndWait(), "");
    } else {
      EXPECT_EQ(proxy.RequestLine(), c.requestLine);
    }
  }
}

}  // namespace
}  // namespace kestnet
