// Stateless conversions between the ANSI code page, UTF-8 and UTF-16.
// Each reads its input up to the first NUL, accepts null, and yields the
// empty text when the text cannot be converted; throws std::bad_alloc when
// memory runs out.
#ifndef KESTNET_TIPS_TEXT_CONVERT_H
#define KESTNET_TIPS_TEXT_CONVERT_H

#include <string>

#include "platform/platform.h"

namespace kestnet {

using platform::WideChar;
using platform::WideString;

WideString AnsiToWide(const char* text);
std::string WideToAnsi(const WideChar* text);
WideString Utf8ToWide(const char* text);
std::string Utf8ToAnsi(const char* text);

}  // namespace kestnet

#endif  // KESTNET_TIPS_TEXT_CONVERT_H
