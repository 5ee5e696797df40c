#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/export_fixture.h"
#include "platform/platform.h"

namespace kestnet {
namespace {

using testing::ExportTest;
using WideText = std::basic_string<KestNetWChar>;
constexpr KestNetWChar kUntouched = 0xCCCC;

WideText W(const char* ascii) {
  WideText text;
  while (*ascii != '\0') text += static_cast<KestNetWChar>(*ascii++);
  return text;
}

TEST_F(ExportTest, WideTipListFollowsTheCapacityRule) {
  Publish({{"57", Fields({{1, "v"}})}, {"\xE9t\xE9", Fields({{1, "v"}})}});
  std::vector<KestNetWChar> data(100, kUntouched);

  uint32_t count = 0;  // a count query
  KestNetGetTidsW(data.data(), &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(data, std::vector<KestNetWChar>(100, kUntouched));

  count = 1;  // too small
  KestNetGetTidsW(data.data(), &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(data, std::vector<KestNetWChar>(100, kUntouched));

  count = 2;
  KestNetGetTidsW(data.data(), &count);
  EXPECT_EQ(WideText(&data[0]), W("57"));
  // Slot 1 starts 50 units in and holds the UTF-16 form of the ANSI id.
  EXPECT_EQ(WideText(&data[50]), (WideText{0xE9, 't', 0xE9}));
  EXPECT_EQ(data[3], kUntouched);
}

TEST_F(ExportTest, WideValueReportsTheAnsiLength) {
  Publish({{"57", Fields({{1, "caf\xE9"}, {2, ""}})}});
  const WideText tid = W("57");
  std::vector<KestNetWChar> value(8, kUntouched);

  uint32_t length = 0;  // never writes, even for an empty value
  KestNetGetW(tid.c_str(), 2, value.data(), &length);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(value[0], kUntouched);

  KestNetGetW(tid.c_str(), 1, value.data(), &length);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(value[0], kUntouched);

  KestNetGetW(tid.c_str(), 1, value.data(), &length);
  EXPECT_EQ(WideText(value.data()), (WideText{'c', 'a', 'f', 0xE9}));
  EXPECT_EQ(value[5], kUntouched);

  length = 3;  // too small for the four bytes
  std::fill(value.begin(), value.end(), kUntouched);
  KestNetGetW(tid.c_str(), 1, value.data(), &length);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(value[0], kUntouched);
}

// A tip id too long for the list (50 bytes or more) is never listed, but a
// host that knows it still gets its value, as through KestNetGetA.
TEST_F(ExportTest, WideValueOfATipIdTooLongForTheList) {
  const std::string tid(60, 't');
  Publish({{tid, Fields({{1, "long"}})}});
  std::vector<KestNetWChar> value(8, kUntouched);
  uint32_t length = 7;
  KestNetGetW(W(tid.c_str()).c_str(), 1, value.data(), &length);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(WideText(value.data()), W("long"));
}

TEST_F(ExportTest, WideNullArgumentsDoNothing) {
  uint32_t length = 5;
  EXPECT_EQ(KestNetGetW(nullptr, 1, nullptr, &length), 0);
  EXPECT_EQ(length, 5u);
  const WideText tid = W("57");
  EXPECT_EQ(KestNetGetW(tid.c_str(), 1, nullptr, nullptr), 0);
  EXPECT_EQ(KestNetGetTidsW(nullptr, nullptr), 0);
}

TEST_F(ExportTest, WideExportsInADoubleByteCodePage) {
  if (!platform::SetAnsiCodePageForTests("CP936")) {
    GTEST_SKIP() << "the system chooses the ANSI code page";
  }
  // U+4E2D U+6587 ("Chinese text"): two bytes each in 936.
  Publish({{"\xD6\xD0", Fields({{1, "\xD6\xD0\xCE\xC4"}})}});
  std::vector<KestNetWChar> slots(50, kUntouched);
  uint32_t count = 1;
  KestNetGetTidsW(slots.data(), &count);
  EXPECT_EQ(WideText(slots.data()), (WideText{0x4E2D}));

  const WideText tid{0x4E2D};
  uint32_t length = 0;
  KestNetGetW(tid.c_str(), 1, nullptr, &length);
  EXPECT_EQ(length, 4u);  // ANSI bytes, not UTF-16 units
  std::vector<KestNetWChar> value(length + 1, kUntouched);
  KestNetGetW(tid.c_str(), 1, value.data(), &length);
  EXPECT_EQ(WideText(value.data()), (WideText{0x4E2D, 0x6587}));
  platform::SetAnsiCodePageForTests("CP1252");
}

}  // namespace
}  // namespace kestnet
