#include "text/url_join.h"

#include <cctype>

namespace kestnet {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string JoinUrl(std::string_view base, std::string_view resource) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!resource.empty() && resource.front() == '/') resource.remove_prefix(1);
  std::string url;
  url.reserve(base.size() + 1 + resource.size());
  url.append(base).append(1, '/').append(resource);
  return url;
}

bool IsHttpUrl(std::string_view url) {
  return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

}  // namespace kestnet
