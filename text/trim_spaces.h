#ifndef KESTNET_TEXT_TRIM_SPACES_H
#define KESTNET_TEXT_TRIM_SPACES_H

#include <string>
#include <string_view>

namespace kestnet {

// The text without the space characters (0x20 only) at its two ends; tab,
// CR and LF are ordinary characters. "" for a text of spaces only.
std::string TrimSpaces(std::string_view text);

// The same as a view into text.
std::string_view TrimmedSpaces(std::string_view text);

}  // namespace kestnet

#endif  // KESTNET_TEXT_TRIM_SPACES_H
