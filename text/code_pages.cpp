#include "text/code_pages.h"

#include <cstring>
#include <limits>

namespace kestnet {

namespace {

// The input's length up to its terminator, 0 for null, -1 past int.
template <typename Unit>
int MeasureText(const Unit* text) {
  if (text == nullptr) return 0;
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  // The system services count in int; a longer text is not converted.
  return length > static_cast<std::size_t>(std::numeric_limits<int>::max())
             ? -1
             : static_cast<int>(length);
}

// The one shape of every conversion: the measured input converted into a
// buffer of capacity units and a terminator. -1 when it does not fit or
// fails (the system writes nothing usable then).
template <typename InUnit, typename OutUnit, typename Converter>
int ConvertInto(const InUnit* input, int length, OutUnit* out, int capacity,
                Converter convert) {
  const int written =
      length > 0 && capacity > 0 ? convert(input, length, out, capacity) : 0;
  if (length != 0 && written <= 0) {
    out[0] = OutUnit();
    return -1;
  }
  out[written] = OutUnit();
  return written;
}

// Into an owned text: the size asked first, then that shape.
template <typename OutUnit, typename InUnit, typename Converter>
std::basic_string<OutUnit> Convert(const InUnit* input, Converter convert) {
  const int length = MeasureText(input);
  if (length <= 0) return {};
  const int needed = convert(input, length, nullptr, 0);
  if (needed <= 0) return {};
  // The string keeps room for a terminator behind its needed units.
  std::basic_string<OutUnit> out(static_cast<std::size_t>(needed), OutUnit());
  const int written = ConvertInto(input, length, &out[0], needed, convert);
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

auto NarrowToWideIn(platform::CodePage codePage) {
  return [codePage](const char* in, int length, WideChar* out, int capacity) {
    return platform::NarrowToWide(codePage, in, length, out, capacity);
  };
}

int WideToAnsiCall(const WideChar* in, int length, char* out, int capacity) {
  return platform::WideToNarrow(platform::CodePage::Ansi, in, length, out,
                                capacity);
}

}  // namespace

WideString AnsiToWide(const char* text) {
  return Convert<WideChar>(text, NarrowToWideIn(platform::CodePage::Ansi));
}

WideString Utf8ToWide(const char* text) {
  return Convert<WideChar>(text, NarrowToWideIn(platform::CodePage::Utf8));
}

std::string WideToAnsi(const WideChar* text) {
  return Convert<char>(text, WideToAnsiCall);
}

int AnsiToWideInto(const char* text, WideChar* out, int capacity) {
  return ConvertInto(text, MeasureText(text), out, capacity,
                     NarrowToWideIn(platform::CodePage::Ansi));
}

int WideToAnsiInto(const WideChar* text, char* out, int capacity) {
  return ConvertInto(text, MeasureText(text), out, capacity, WideToAnsiCall);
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
