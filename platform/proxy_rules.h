// How Windows reads its proxy settings: the proxy list ("host:port", or
// "http=host:port;https=host:port") and the bypass list ("<local>",
// "*.corp.example", "10.*"). Plain text rules, kept apart from the system
// calls so that both builds test them.
#ifndef KESTNET_PLATFORM_PROXY_RULES_H
#define KESTNET_PLATFORM_PROXY_RULES_H

#include <string>

#include "platform/platform.h"

namespace kestnet::platform {

// The scheme of url in lower case ("http"), and its host in lower case
// without user name, port or the brackets of an IPv6 address; both "" when
// url has no "scheme://".
struct UrlTarget {
  std::string scheme;
  std::string host;
};
UrlTarget TargetOf(const std::string& url);

// The proxy that list names for a request of scheme, as libcurl takes it
// ("http://host:port"; a "socks=" entry as "socks4://host:port"): the
// entry for that scheme, else the first entry without one, else the socks
// entry. "" when the list names none for it. Entries are separated by ';'
// or white space; the first of several plain entries (an auto-config
// script's answer "a:8080;b:8080") is taken.
std::string ProxyFromList(const std::string& list, const std::string& scheme);

// True when the bypass list sends a request of scheme to host directly:
// an entry matches the host name ('*' stands for any run of characters,
// case ignored; an entry "scheme://pattern" only for that scheme), and
// "<local>" matches a name without a dot. A loopback host (localhost,
// 127.*, ::1) is always bypassed unless the list holds "<-loopback>".
bool BypassesProxy(const std::string& bypass, const UrlTarget& target);

// Fills choice (Source::Environment) and returns true when the
// environment, as read(name) gives its variables ("" for one not set),
// names a proxy variable libcurl reads: the proxy is the value of the one
// it takes for target's scheme (<scheme>_proxy, then all_proxy; only the
// lower-case http_proxy, as libcurl), "" when only others are set. False,
// choice unchanged, when none is set.
bool ProxyFromEnvironment(const UrlTarget& target,
                          std::string (*read)(const char* name),
                          ProxyChoice& choice);

}  // namespace kestnet::platform

#endif  // KESTNET_PLATFORM_PROXY_RULES_H
