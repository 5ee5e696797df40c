// EscapeQueryValue through libcurl's encoder.
#include "text/query_escape.h"

#include <curl/curl.h>

#include <limits>

namespace kestnet {

std::string EscapeQueryValue(std::string_view value) {
  // A length of 0 would make libcurl measure the text with strlen.
  if (value.empty() || value.size() > static_cast<std::size_t>(
                                          std::numeric_limits<int>::max())) {
    return std::string();
  }
  // libcurl ignores the handle argument since 7.82: no handle is needed.
  char* escaped =
      curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
  if (escaped == nullptr) {
    return std::string();
  }
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

}  // namespace kestnet
