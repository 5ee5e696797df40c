// The address of a request from kest.xml's url and a resource, and the
// schemes a run asks.
#include "text/url_join.h"

#include <gtest/gtest.h>

#include <string>

namespace kestnet {
namespace {

TEST(JoinUrlTest, OneSlashBetweenBaseAndResource) {
  struct Case {
    std::string base;
    std::string resource;
    std::string url;
  };
  const Case cases[] = {
      {"http://host", "list", "http://host/list"},
      {"http://host/", "list", "http://host/list"},
      {"http://host//", "/list", "http://host/list"},
      {"http://host/kest", "tip", "http://host/kest/tip"},
      {"http://host/kest/", "/tip", "http://host/kest/tip"},
      {"", "list", "/list"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinUrl(c.base, c.resource), c.url) << c.base << " " << c.resource;
  }
}

TEST(IsHttpUrlTest, OnlyHttpAndHttps) {
  for (const char* url : {"http://h/", "https://h/", "HTTP://h", "HttpS://h"}) {
    EXPECT_TRUE(IsHttpUrl(url)) << url;
  }
  for (const char* url : {"", "file:///etc/passwd", "gopher://127.0.0.1:6379/",
                          "dict://127.0.0.1:11211/", "ftp://h/", "http:/h",
                          "127.0.0.1:8080", "httpx://h"}) {
    EXPECT_FALSE(IsHttpUrl(url)) << url;
  }
}

}  // namespace
}  // namespace kestnet
