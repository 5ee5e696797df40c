// Code pages of the Windows build: the system's own conversions, called
// without flags, so invalid input and unmappable characters follow the
// system's standard rules for each code page.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace kestnet::platform {

namespace {

UINT SystemCodePage(CodePage codePage) {
  return codePage == CodePage::Utf8 ? CP_UTF8 : CP_ACP;
}

}  // namespace

int NarrowToWide(CodePage codePage, const char* input, int inputLength,
                 WideChar* output, int capacity) {
  // The system refuses an empty input, and would read a negative length as
  // "up to the terminator"; a buffer of no room would turn into a size
  // query.
  if (input == nullptr || inputLength <= 0) return 0;
  if (output != nullptr && capacity <= 0) return 0;
  return MultiByteToWideChar(SystemCodePage(codePage), 0, input, inputLength,
                             output, output != nullptr ? capacity : 0);
}

int WideToNarrow(CodePage codePage, const WideChar* input, int inputLength,
                 char* output, int capacity) {
  if (input == nullptr || inputLength <= 0) return 0;
  if (output != nullptr && capacity <= 0) return 0;
  return WideCharToMultiByte(SystemCodePage(codePage), 0, input, inputLength,
                             output, output != nullptr ? capacity : 0, nullptr,
                             nullptr);
}

#if KESTNET_TEST_SEAMS
// The ANSI code page belongs to the system here (under Wine: the locale of
// LC_ALL when the prefix starts).
bool SetAnsiCodePageForTests(const char*) { return false; }
#endif

}  // namespace kestnet::platform
