// Query values escaped for a request, and URLs fit for the log.
#include <gtest/gtest.h>

#include <string>

#include "text/query_escape.h"
#include "text/url_redact.h"

namespace kestnet {
namespace {

TEST(EscapeQueryValueTest, KeepsUnreservedAndEncodesEveryOtherByte) {
  struct Case {
    std::string value;
    std::string escaped;
  };
  const Case cases[] = {
      {"57", "57"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"", ""},
      {"a b", "a%20b"},
      {"1&tid=2", "1%26tid%3D2"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"+%", "%2B%25"},
      {"\r\n", "%0D%0A"},
      {"caf\xE9", "caf%E9"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeQueryValue(c.value), c.escaped) << "value: " << c.value;
  }
}

TEST(RedactUrlTest, HidesUserAndPasswordOnly) {
  struct Case {
    std::string url;
    std::string logged;
  };
  const Case cases[] = {
      {"http://user:secret@host/list?pid=1", "http://***@host/list?pid=1"},
      {"http://user@host", "http://***@host"},
      {"https://u:p@ss@host:8080/a", "https://***@host:8080/a"},
      {"http://:@host/", "http://***@host/"},
      {"user:secret@host/list", "***@host/list"},
      {"http://user:pa/ss@host/list?pid=1", "http://***@host/list?pid=1"},
      {"http://user:12/34@host/list", "http://***@host/list"},
      {"http://u:p?w#x@host/list?pid=1", "http://***@host/list?pid=1"},
      {"http://u:a/b@c@host/x", "http://***@host/x"},
      {"http://host/list", "http://host/list"},
      // An '@' past the host cannot be told from a password's: hidden too.
      {"http://host/a@b", "http://***@b"},
      {"http://host?q=a@b", "http://***@b"},
      {"http://[::1]:80/x", "http://[::1]:80/x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactUrl(c.url), c.logged) << "url: " << c.url;
  }
}

}  // namespace
}  // namespace kestnet
