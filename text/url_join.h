// The address of a request, from kest.xml's url and a resource name.
#ifndef KESTNET_TEXT_URL_JOIN_H
#define KESTNET_TEXT_URL_JOIN_H

#include <string>
#include <string_view>

namespace kestnet {

// base and resource joined by one '/', whatever slashes base ends with or
// resource starts with, as people type addresses ("http://host/" asks
// "/list" as "http://host" does).
std::string JoinUrl(std::string_view base, std::string_view resource);

// True when url starts with "http://" or "https://", in any case: the only
// schemes a run asks.
bool IsHttpUrl(std::string_view url);

}  // namespace kestnet

#endif  // KESTNET_TEXT_URL_JOIN_H
