// UTF-16 to UTF-8 by hand, as the Windows service converts without flags: a
// surrogate pair is one character, a lone surrogate becomes U+FFFD.
//
// Header-only, so that a host program (tools/kesthost), which loads the
// library at run time and links none of it, writes the same bytes as the
// POSIX stand-in's code pages.
#ifndef KESTNET_PLATFORM_UTF8_ENCODE_H
#define KESTNET_PLATFORM_UTF8_ENCODE_H

#include <cstddef>

namespace kestnet::platform {

// Appends the UTF-8 form of length UTF-16 units (char16_t, or wchar_t on
// Windows) to out, a std::string or any sink with push_back(char); nothing
// when length is 0.
template <typename Unit, typename Sink>
inline void AppendUtf8(const Unit* in, std::size_t length, Sink& out) {
  static_assert(sizeof(Unit) == 2, "UTF-16 units");
  for (std::size_t i = 0; i < length; ++i) {
    char32_t c = static_cast<char16_t>(in[i]);
    const char32_t next = i + 1 < length ? static_cast<char16_t>(in[i + 1]) : 0;
    if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

}  // namespace kestnet::platform

#endif  // KESTNET_PLATFORM_UTF8_ENCODE_H
