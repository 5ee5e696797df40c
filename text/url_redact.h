// Keeping credentials out of the log.
#ifndef KESTNET_TEXT_URL_REDACT_H
#define KESTNET_TEXT_URL_REDACT_H

#include <string>
#include <string_view>

namespace kestnet {

// The url with the user name and password before the host replaced by "***"
// ("http://***@host/x"); the url unchanged when it holds none.
std::string RedactUrl(std::string_view url);

}  // namespace kestnet

#endif  // KESTNET_TEXT_URL_REDACT_H
