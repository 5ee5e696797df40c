// Stateless conversions between the ANSI code page, UTF-8 and UTF-16.
// Each reads its input up to the first NUL, accepts null, and yields the
// empty text when the text cannot be converted; throws std::bad_alloc when
// memory runs out.
#ifndef KESTNET_TEXT_CODE_PAGES_H
#define KESTNET_TEXT_CODE_PAGES_H

#include <string>

#include "platform/platform.h"

namespace kestnet {

using platform::WideChar;
using platform::WideString;

WideString AnsiToWide(const char* text);
std::string WideToAnsi(const WideChar* text);
WideString Utf8ToWide(const char* text);
std::string Utf8ToAnsi(const char* text);

// The same conversions into a buffer of the caller's, for the lookups,
// which allocate nothing: out holds capacity units and one more for the
// terminator, which is always written. Returns the units written before
// it (0 for a null or empty text), or -1, with out[0] the terminator, when
// the converted text needs more than capacity units or cannot be made.
int AnsiToWideInto(const char* text, WideChar* out, int capacity);
int WideToAnsiInto(const WideChar* text, char* out, int capacity);

}  // namespace kestnet

#endif  // KESTNET_TEXT_CODE_PAGES_H
