#include "text/trim_spaces.h"

namespace kestnet {

std::string_view TrimmedSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string TrimSpaces(std::string_view text) {
  return std::string(TrimmedSpaces(text));
}

}  // namespace kestnet
