#include "tips/text_convert.h"

#include <cstring>
#include <limits>

namespace kestnet {

namespace {

template <typename Unit>
int MeasureText(const Unit* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  // The system services count in int; a longer text is not converted.
  return length > static_cast<std::size_t>(std::numeric_limits<int>::max())
             ? -1
             : static_cast<int>(length);
}

// The one shape of every conversion: measure, ask for the converted size,
// convert into a buffer of that size plus a terminator.
template <typename OutUnit, typename InUnit, typename Converter>
std::basic_string<OutUnit> Convert(const InUnit* input, Converter convert) {
  if (input == nullptr) return {};
  const int length = MeasureText(input);
  if (length <= 0) return {};
  const int needed = convert(input, length, nullptr, 0);
  if (needed <= 0) return {};
  std::basic_string<OutUnit> out(static_cast<std::size_t>(needed), OutUnit());
  const int written = convert(input, length, &out[0], needed);
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

auto NarrowToWideIn(platform::CodePage codePage) {
  return [codePage](const char* in, int length, WideChar* out, int capacity) {
    return platform::NarrowToWide(codePage, in, length, out, capacity);
  };
}

}  // namespace

WideString AnsiToWide(const char* text) {
  return Convert<WideChar>(text, NarrowToWideIn(platform::CodePage::Ansi));
}

WideString Utf8ToWide(const char* text) {
  return Convert<WideChar>(text, NarrowToWideIn(platform::CodePage::Utf8));
}

std::string WideToAnsi(const WideChar* text) {
  return Convert<char>(
      text, [](const WideChar* in, int length, char* out, int capacity) {
        return platform::WideToNarrow(platform::CodePage::Ansi, in, length, out,
                                      capacity);
      });
}

std::string Utf8ToAnsi(const char* text) {
  if (text == nullptr) return {};
  // Every ANSI code page keeps the ASCII bytes as they are, so a text of
  // ASCII alone (nearly every server reply) is its own conversion: this
  // spares a synchronisation four conversion passes per request.
  const char* end = text;
  while (*end != '\0' && static_cast<unsigned char>(*end) < 0x80) ++end;
  const auto length = static_cast<std::size_t>(end - text);
  constexpr auto kLongest =
      static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (*end == '\0' && length <= kLongest) return std::string(text, length);
  const WideString wide = Utf8ToWide(text);
  return WideToAnsi(wide.c_str());
}

}  // namespace kestnet
