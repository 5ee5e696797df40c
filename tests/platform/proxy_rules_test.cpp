// The proxy and bypass lists of the user's settings as Windows reads them,
// and the environment's variables as libcurl reads them: plain rules, the
// same on both builds.
#include "platform/proxy_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kestnet::platform {
namespace {

// Each test walks a table of cases and names the input in its failure message, as one failed
// expectation does not end the loop. TargetOf reduces a URL to its scheme and bare host, without
// user, port, path or brackets, and that target is what BypassesProxy and ProxyFromEnvironment
// judge; ProxyFromList takes the scheme as text. The environment is a map that Read looks into, so
// the proxy variables of the machine that runs the tests play no part.
TEST(ProxyRulesTest, TargetIsTheSchemeAndHostInLowerCase) {
  const struct {
    const char* url;
    const char* scheme;
    const char* host;
  } cases[] = {
      {"http://Tips.Example.COM:8080/list?x=1", "http", "tips.example.com"},
      {"HTTPS://user:pw@host/x", "https", "host"},
      {"http://[::1]:80/", "http", "::1"},
      {"http://host?q", "http", "host"},
      {"host/x", "", ""},
  };
  for (const auto& c : cases) {
    const UrlTarget target = TargetOf(c.url);
    EXPECT_EQ(target.scheme, c.scheme) << c.url;
    EXPECT_EQ(target.host, c.host) << c.url;
  }
}

TEST(ProxyRulesTest, TheListGivesTheSchemesEntryThenAPlainOneThenSocks) {
  const struct {
    const char* list;
    const char* scheme;
    const char* proxy;
  } cases[] = {
      {"proxy:8080", "https", "http://proxy:8080"},
      {"http=a:1;https=b:2", "https", "http://b:2"},
      {"HTTP=a:1 https=b:2", "http", "http://a:1"},
      {"ftp=f:21;plain:3128", "http", "http://plain:3128"},
      {"ftp=f:21;socks=s:1080", "https", "socks4://s:1080"},
      {"ftp=f:21", "http", ""},
      {"https=", "https", ""},
      {"a:8080;b:8080", "http", "http://a:8080"},  // a script's answer
      {"https=https://secure:443", "https", "https://secure:443"},
      {"", "http", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProxyFromList(c.list, c.scheme), c.proxy)
        << c.list << " for " << c.scheme;
  }
}

TEST(ProxyRulesTest, TheBypassListAsWindowsMeansIt) {
  const struct {
    const char* bypass;
    const char* url;
    bool bypassed;
  } cases[] = {
      {"", "http://tips.example.com/", false},
      {"<local>", "http://intranet/", true},
      {"<local>", "http://tips.example.com/", false},
      {"<local>", "http://[fe80::1]/", false},
      {"*.example.com", "http://tips.example.com/", true},
      {"*.example.com", "http://example.com/", false},
      {"*.EXAMPLE.com", "http://TIPS.example.COM/", true},
      {"10.*", "http://10.1.2.3/", true},
      {"10.*", "http://110.1.2.3/", false},
      {"tips.example.com", "http://tips.example.com:8080/", true},
      {"foo; *.corp , bar", "http://a.b.corp/", true},
      {"*a*b*c", "http://xxaybzc/", true},
      {"*a*b*c", "http://xxaybzcd/", false},
      {"https://*.example.com", "http://tips.example.com/", false},
      {"https://*.example.com", "https://tips.example.com/", true},
      // Loopback never goes to the proxy unless the list says so.
      {"", "http://127.0.0.1:8080/", true},
      {"", "http://localhost/", true},
      {"", "http://[::1]/", true},
      {"<-loopback>", "http://127.0.0.1/", false},
      {"<-loopback>;127.0.*", "http://127.0.0.1/", true},
      {"<-loopback>;<local>", "http://localhost/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BypassesProxy(c.bypass, TargetOf(c.url)), c.bypassed)
        << c.bypass << " for " << c.url;
  }
}

// Read has no parameter for the map, so it finds it here. It is set only around the call in the
// test below, and Read uses it without a null check.
std::map<std::string, std::string>* variables = nullptr;

std::string Read(const char* name) {
  const auto found = variables->find(name);
  return found == variables->end() ? "" : found->second;
}

// chosen means that the environment settles the question, not that there is a proxy: http_proxy
// alone, asked for an https URL, gives true with an empty proxy.
TEST(ProxyRulesTest, TheEnvironmentAsLibcurlReadsIt) {
  const struct {
    std::map<std::string, std::string> set;
    const char* url;
    bool chosen;
    const char* proxy;
    const char* variable;
  } cases[] = {
      {{}, "http://h/", false, "", ""},
      {{{"http_proxy", "p:1"}}, "http://h/", true, "p:1", "http_proxy"},
      {{{"http_proxy", "p:1"}}, "https://h/", true, "", "http_proxy"},
      // libcurl never reads HTTP_PROXY (a CGI program gets a header
      // there); on Windows, where names ignore case, it is http_proxy.
      {{{"HTTP_PROXY", "p:1"}}, "http://h/", false, "", ""},
      {{{"https_proxy", "s:1"}, {"HTTPS_PROXY", "S:1"}},
       "https://h/",
       true,
       "s:1",
       "https_proxy"},
      {{{"HTTPS_PROXY", "S:1"}}, "https://h/", true, "S:1", "HTTPS_PROXY"},
      {{{"all_proxy", "a:1"}, {"http_proxy", "p:1"}},
       "http://h/",
       true,
       "p:1",
       "http_proxy"},
      {{{"ALL_PROXY", "a:1"}}, "https://h/", true, "a:1", "ALL_PROXY"},
      {{{"no_proxy", "*"}}, "http://h/", true, "", "no_proxy"},
      {{{"http_proxy", ""}}, "http://h/", false, "", ""},
  };
  for (const auto& c : cases) {
    // The cases are const and variables points to a map that is not, hence the copy; it must
    // outlive the call.
    std::map<std::string, std::string> set = c.set;
    variables = &set;
    ProxyChoice choice;
    const bool chosen = ProxyFromEnvironment(TargetOf(c.url), &Read, choice);
    variables = nullptr;
    // The map sorts capitals first, so the case with both spellings is traced as HTTPS_PROXY
    // although https_proxy wins.
    SCOPED_TRACE(c.url + std::string(" with ") +
                 (c.set.empty() ? "nothing" : c.set.begin()->first));
    EXPECT_EQ(chosen, c.chosen);
    // With nothing chosen only the source is compared; the empty proxy and variable in those rows
    // are never checked.
    if (!chosen) {
      EXPECT_EQ(choice.source, ProxyChoice::Source::None);
      continue;
    }
    EXPECT_EQ(choice.source, ProxyChoice::Source::Environment);
    EXPECT_EQ(choice.proxy, c.proxy);
    EXPECT_EQ(choice.variable, c.variable);
  }
}

}  // namespace
}  // namespace kestnet::platform
