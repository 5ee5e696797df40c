// RedactUrl: a URL fit for the log.
#include "text/url_redact.h"

namespace kestnet {

namespace {

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool IsScheme(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool other =
        (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string RedactUrl(std::string_view url) {
  // libcurl takes a URL without a scheme too ("user:pw@host/x"), so the
  // authority starts at the beginning then.
  std::size_t start = 0;
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd != std::string_view::npos &&
      IsScheme(url.substr(0, schemeEnd))) {
    start = schemeEnd + 3;
  }
  // The user information ends at the last '@' of the whole address, not
  // of the authority as RFC 3986 bounds it (up to the first '/', '?' or
  // '#'): a password typed with one of those unencoded would end that
  // authority inside itself and show the rest. The text alone cannot tell
  // such a password from a path or query holding '@' (the library's own
  // query values never do: they are percent-encoded), so the record errs
  // on hiding: such a path or query hides the host too. The last '@' also
  // leaves no part of a password holding '@' in the clear.
  const std::size_t at = url.substr(start).rfind('@');
  if (at == std::string_view::npos) {
    return std::string(url);
  }
  std::string redacted(url.substr(0, start));
  redacted += "***";
  redacted += url.substr(start + at);
  return redacted;
}

}  // namespace kestnet
