// Percent-encoding of the values that go into a request's query.
#ifndef KESTNET_TEXT_QUERY_ESCAPE_H
#define KESTNET_TEXT_QUERY_ESCAPE_H

#include <string>
#include <string_view>

namespace kestnet {

// value with every byte other than the unreserved characters of RFC 3986
// (A-Z a-z 0-9 - . _ ~) written as %XX, so that text from the server cannot
// add a query key or change the path. "" for an empty value, or when
// libcurl cannot encode it (out of memory, over 2 GiB).
std::string EscapeQueryValue(std::string_view value);

}  // namespace kestnet

#endif  // KESTNET_TEXT_QUERY_ESCAPE_H
