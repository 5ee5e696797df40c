// Text and paths as the Win32 calls take them. Inside the library a path is
// UTF-8; it becomes UTF-16 here, at the system call, and nowhere else.
#ifndef KESTNET_PLATFORM_WIN32_WIDE_PATH_H
#define KESTNET_PLATFORM_WIN32_WIDE_PATH_H

#include <string>

#include "platform/platform.h"

namespace kestnet::platform {

// text in codePage as UTF-16; "" when it is empty or does not convert.
std::wstring WideText(CodePage codePage, const std::string& text);
// UTF-16 text in codePage; "" when it is empty or does not convert.
std::string NarrowText(CodePage codePage, const std::wstring& text);

// wide made a full path by the system (absolute, '\' only, "." and ".."
// resolved), as GetFullPathNameW makes it; "" when it cannot.
std::wstring FullPathName(const std::wstring& wide);

// A path of the library as every Win32 file call gets it: '\' separators,
// and for a path of MAX_PATH characters or more the \\?\ form of its full
// path (\\?\C:\..., \\?\UNC\server\share\...), which the system takes
// without a length limit. "" when the path is empty or does not convert.
std::wstring WidePath(const std::string& path);

}  // namespace kestnet::platform

#endif  // KESTNET_PLATFORM_WIN32_WIDE_PATH_H
