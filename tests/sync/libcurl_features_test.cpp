// The libcurl each build links: requests in flight together on one HTTPS
// connection need HTTP/2 (libnghttp2) beside TLS, on Linux from Debian's
// package and on Windows from the static build of build-curl-mingw.sh.
#include <curl/curl.h>
#include <gtest/gtest.h>

namespace kestnet {
namespace {

TEST(LibcurlFeatures, SpeaksHttp2BesideTls) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  EXPECT_NE(info->features & CURL_VERSION_SSL, 0) << info->version;
  EXPECT_NE(info->features & CURL_VERSION_HTTP2, 0) << info->version;
  EXPECT_NE(info->nghttp2_ver_num, 0u) << info->version;
}

}  // namespace
}  // namespace kestnet
