// Keeping credentials out of the log.
#ifndef KESTNET_TEXT_URL_REDACT_H
#define KESTNET_TEXT_URL_REDACT_H

#include <string>
#include <string_view>

namespace kestnet {

// The url with everything between its scheme and its last '@' (the user
// name and password, which may hold '/', '?', '#' or '@') replaced by "***"
// ("http://***@host/x"); the url unchanged when it holds no '@'.
std::string RedactUrl(std::string_view url);

}  // namespace kestnet

#endif  // KESTNET_TEXT_URL_REDACT_H
