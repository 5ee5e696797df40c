// kestnet_tips.hpp: a small C++ wrapper over the UTF-16 functions of
// kestnet.h. Each call asks for the size first, then fills a buffer of that
// size; when a synchronisation published other tips in between, the fill
// writes nothing and reports the new size, and the wrapper asks again.
#ifndef KESTNET_TIPS_HPP
#define KESTNET_TIPS_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestnet.h"

namespace kestnet_tips {

// std::wstring on Windows, std::u16string on Linux.
using Text = std::basic_string<KestNetWChar>;

// A size that changes at every attempt means tips are being published
// faster than they can be read; give up rather than spin.
constexpr int kAttempts = 8;

// The ids of the tips the library serves now, in ascending byte order of
// their ANSI form. An id of 50 characters or more comes back empty.
inline std::vector<Text> TipIds() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::uint32_t count = 0;
    KestNetGetTidsW(nullptr, &count);  // size query: the number of tips
    std::vector<KestNetWChar> slots(
        static_cast<std::size_t>(count) * KESTNET_TID_SLOT + 1);
    std::uint32_t filled = count;
    KestNetGetTidsW(slots.data(), &filled);
    if (filled > count) continue;  // more tips than room: ask again
    std::vector<Text> ids;
    for (std::uint32_t i = 0; i < filled; ++i) {
      ids.emplace_back(slots.data() + std::size_t{i} * KESTNET_TID_SLOT);
    }
    return ids;
  }
  return {};
}

// The value of field keywordId of tip tid; empty when the tip or the field
// does not exist (or the value is empty).
inline Text Field(const Text& tid, std::uint32_t keywordId) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::uint32_t length = 0;
    KestNetGetW(tid.c_str(), keywordId, nullptr, &length);  // size query
    // length counts the value's ANSI bytes; one unit each always suffices.
    std::vector<KestNetWChar> value(std::size_t{length} + 1);
    std::uint32_t filled = length;
    KestNetGetW(tid.c_str(), keywordId, value.data(), &filled);
    if (filled <= length) return Text(value.data());
  }
  return Text();
}

}  // namespace kestnet_tips

#endif  // KESTNET_TIPS_HPP
