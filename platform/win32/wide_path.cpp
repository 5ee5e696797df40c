#include "platform/win32/wide_path.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace kestnet::platform {

std::wstring WideText(CodePage codePage, const std::string& text) {
  const int length = static_cast<int>(text.size());
  const int units = NarrowToWide(codePage, text.data(), length, nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  if (NarrowToWide(codePage, text.data(), length, &wide[0], units) != units) {
    return {};
  }
  return wide;
}

std::string NarrowText(CodePage codePage, const std::wstring& text) {
  const int length = static_cast<int>(text.size());
  const int bytes = WideToNarrow(codePage, text.data(), length, nullptr, 0);
  if (bytes <= 0) return {};
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  if (WideToNarrow(codePage, text.data(), length, &narrow[0], bytes) != bytes) {
    return {};
  }
  return narrow;
}

std::wstring FullPathName(const std::wstring& wide) {
  std::wstring full(wide.size() + MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFullPathNameW(
        wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.assign(length, L'\0');  // too small: length is the size it needs
  }
  return {};
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide = WideText(CodePage::Utf8, path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // MAX_PATH counts the terminator: a path this long only opens in the
  // \\?\ form. That form turns off the system's normalisation, so the
  // path is first made full ('\' only, no "." or "..", absolute) by the
  // system itself; a path in that form or a device path already stays.
  if (wide.size() < MAX_PATH || wide.compare(0, 4, L"\\\\?\\") == 0 ||
      wide.compare(0, 4, L"\\\\.\\") == 0) {
    return wide;
  }
  const std::wstring full = FullPathName(wide);
  if (full.empty()) return {};
  // \\server\share\... is a UNC path; its long form drops one '\'.
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace kestnet::platform
