// The proxy and bypass lists of the user's settings, read as Windows reads
// them.
#include "platform/proxy_rules.h"

#include <cctype>
#include <string_view>
#include <vector>

namespace kestnet::platform {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // std::tolower is undefined for a negative value other than EOF, and a char above 0x7F can be
    // negative, hence the cast first.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

// A comma parts entries as well, in the proxy list and the bypass list alike.
bool IsSeparator(char c) {
  return c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c));
}

// The views point into list's own text, so that text must outlive them. Runs of separators yield
// no empty entry: "a:1;; b:2" gives just "a:1" and "b:2".
std::vector<std::string_view> Entries(std::string_view list) {
  std::vector<std::string_view> entries;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsSeparator(list[i])) ++i;
    const std::size_t start = i;
    while (i < list.size() && !IsSeparator(list[i])) ++i;
    if (i > start) entries.push_back(list.substr(start, i - start));
  }
  return entries;
}

// '*' matches any run of characters, itself included; text and pattern are
// both in lower case. The last star is retried one character further on
// each mismatch, which bounds the work by their lengths' product.
bool Matches(std::string_view text, std::string_view pattern) {
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison, so a '*' in the text cannot use up the
    // pattern's star as a plain character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and the rest of the pattern starts over. With "*.b"
      // on "a.b.b", the first ".b" uses up the pattern at t = 3 with text left; resume moves on to
      // 2, then 3, where the final ".b" fits.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Expects a host as TargetOf leaves it: lower case, no brackets.
bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string AsProxyUrl(std::string_view value, std::string_view scheme) {
  if (value.find("://") != std::string_view::npos) return std::string(value);
  return std::string(scheme) + "://" + std::string(value);
}

}  // namespace

UrlTarget TargetOf(const std::string& url) {
  UrlTarget target;
  const std::size_t colon = url.find("://");
  if (colon == std::string::npos) return target;
  target.scheme = Lower(std::string_view(url).substr(0, colon));
  std::string_view authority = std::string_view(url).substr(colon + 3);
  // The path goes before the '@' is looked for, so that an '@' in a path or query is not taken for
  // the end of a user name.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    // For "[::1]:8080" the ']' is at 4, so three characters from 1 give "::1".
    target.host = Lower(authority.substr(1, authority.find(']') - 1));
  } else {
    target.host = Lower(authority.substr(0, authority.find(':')));
  }
  return target;
}

std::string ProxyFromList(const std::string& list, const std::string& scheme) {
  std::string_view plain;
  std::string_view socks;
  for (std::string_view entry : Entries(list)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (plain.empty()) plain = entry;
      continue;
    }
    // Only the key is lowered here; scheme must already be in lower case.
    const std::string key = Lower(entry.substr(0, equals));
    const std::string_view value = entry.substr(equals + 1);
    if (value.empty()) continue;
    if (key == scheme) return AsProxyUrl(value, "http");
    if (key == "socks" && socks.empty()) socks = value;
  }
  if (!plain.empty()) return AsProxyUrl(plain, "http");
  if (!socks.empty()) return AsProxyUrl(socks, "socks4");
  return {};
}

bool BypassesProxy(const std::string& bypass, const UrlTarget& target) {
  bool loopbackBypassed = true;
  bool listed = false;
  for (std::string_view entry : Entries(bypass)) {
    std::string pattern = Lower(entry);
    if (pattern == "<-loopback>") {
      loopbackBypassed = false;
      continue;
    }
    if (pattern == "<local>") {
      // The colon test keeps IPv6 addresses, which have no dot either, from passing as local
      // names.
      listed = listed || (target.host.find('.') == std::string::npos &&
                          target.host.find(':') == std::string::npos);
      continue;
    }
    const std::size_t colon = pattern.find("://");
    if (colon != std::string::npos) {
      if (pattern.compare(0, colon, target.scheme) != 0) continue;
      pattern.erase(0, colon + 3);
    }
    listed = listed || Matches(target.host, pattern);
  }
  // Decided after the loop, so "<-loopback>" works at any position; it lifts just the built-in
  // rule, and an entry "localhost" still bypasses.
  return listed || (loopbackBypassed && IsLoopback(target.host));
}

bool ProxyFromEnvironment(const UrlTarget& target,
                          std::string (*read)(const char* name),
                          ProxyChoice& choice) {
  const char* const https[] = {"https_proxy", "HTTPS_PROXY"};
  const char* const http[] = {"http_proxy"};
  const char* const all[] = {"all_proxy", "ALL_PROXY"};
  const char* const others[] = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                "all_proxy",  "ALL_PROXY",   "no_proxy",
                                "NO_PROXY"};
  // Takes the first name with a value that is not empty; when none has one, value is left empty.
  const auto first = [read](const auto& names, std::string& name,
                            std::string& value) {
    for (const char* candidate : names) {
      value = read(candidate);
      if (!value.empty()) {
        name = candidate;
        return true;
      }
    }
    return false;
  };
  std::string name;
  std::string value;
  const bool forScheme =
      (target.scheme == "https"
           ? first(https, name, value)
           : target.scheme == "http" && first(http, name, value)) ||
      first(all, name, value);
  if (!forScheme) {
    if (!first(others, name, value)) return false;
    // This value belongs to a variable for other schemes or to a no_proxy: with https_proxy alone
    // set, an http target gets proxy "" and variable "https_proxy".
    value.clear();
  }
  choice = ProxyChoice{};
  choice.source = ProxyChoice::Source::Environment;
  choice.proxy = value;
  choice.variable = name;
  return true;
}

}  // namespace kestnet::platform
