// A tip catalogue published with tools/publish and served by nginx on
// 127.0.0.1 for a test (tests/support/static_site.py does the work).
//
// static_site_process_posix.cpp runs static_site.py as a child process;
// static_site_process_win32.cpp asks tip_server_broker.py on the build
// machine for the site, as Wine has neither Python nor nginx.
#ifndef KESTNET_TESTS_SUPPORT_STATIC_SITE_PROCESS_H
#define KESTNET_TESTS_SUPPORT_STATIC_SITE_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kestnet::tests {

class StaticSiteProcess {
 public:
  // Https2: HTTPS on which nginx offers HTTP/2 as well (ALPN).
  enum class Transport { Http, Https, Https2 };

  StaticSiteProcess() = default;
  StaticSiteProcess(const StaticSiteProcess&) = delete;
  StaticSiteProcess& operator=(const StaticSiteProcess&) = delete;
  ~StaticSiteProcess() { Stop(); }

  // Publishes the catalogue (the tip server's tips JSON) and starts nginx
  // on it with a port of the system's choice; over HTTPS, nginx presents a
  // certificate for localhost signed by a CA made for this site. Waits a
  // bounded time; false when the site did not come up.
  bool Start(const std::string& catalogueJson, Transport transport);

  // Publishes another catalogue into the running site; false when it was
  // refused or the site is not running.
  bool Republish(const std::string& catalogueJson);

  // The request line of each request the site has answered, in order
  // ("GET /?... HTTP/2.0": the protocol it arrived over), from nginx's
  // access log once that has been written out (a second or two); empty
  // when the site is not running.
  std::vector<std::string> Requests() const;

  // Stops nginx and removes everything the site made. Does nothing when it
  // is not running.
  void Stop();

  // "http://127.0.0.1:PORT" or "https://localhost:PORT"; "" when not
  // running.
  std::string BaseUrl() const {
    if (port == 0) return "";
    return (transport != Transport::Http ? "https://localhost:"
                                         : "http://127.0.0.1:") +
           std::to_string(port);
  }

  // The PEM file of the site's CA, where this build checks certificates;
  // "" for HTTP, and on Windows, where Wine's Schannel verifies nothing.
  std::string CaFile() const;

 private:
  Transport transport = Transport::Http;
  int port = 0;
  // POSIX: static_site.py serve and its folder.
  int processId = 0;
  std::string folder;
  // Windows: the connection to the broker; the site lives as long as it.
  std::intptr_t connection = -1;
};

// Sets KESTNET_TEST_CA_FILE to path for the programs this process starts
// from now on ("" removes it): the host programs then trust that CA.
void SetTestCaFileForChildren(const std::string& path);

}  // namespace kestnet::tests

#endif  // KESTNET_TESTS_SUPPORT_STATIC_SITE_PROCESS_H
