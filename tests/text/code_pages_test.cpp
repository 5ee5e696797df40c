#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "text/code_pages.h"
#include "platform/platform.h"
#include "platform/utf8_encode.h"

namespace kestnet {
namespace {

WideString Units(std::initializer_list<unsigned> units) {
  WideString text;
  for (unsigned u : units) text += static_cast<WideChar>(u);
  return text;
}

// The stand-in's ANSI code page, restored after each test. On Windows the
// system owns it, and the tests that need another one are skipped.
class AnsiCodePage {
 public:
  explicit AnsiCodePage(const char* name)
      : ok_(platform::SetAnsiCodePageForTests(name)) {}
  ~AnsiCodePage() {
    if (ok_) platform::SetAnsiCodePageForTests("CP1252");
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

TEST(TextConvertTest, NullAndEmptyGiveEmpty) {
  EXPECT_TRUE(AnsiToWide(nullptr).empty());
  EXPECT_TRUE(AnsiToWide("").empty());
  EXPECT_TRUE(WideToAnsi(nullptr).empty());
  const WideChar none[] = {0};
  EXPECT_TRUE(WideToAnsi(none).empty());
  EXPECT_TRUE(Utf8ToWide(nullptr).empty());
  EXPECT_TRUE(Utf8ToWide("").empty());
  EXPECT_TRUE(Utf8ToAnsi(nullptr).empty());
  EXPECT_TRUE(Utf8ToAnsi("").empty());
}

TEST(TextConvertTest, AsciiComesBackUnchanged) {
  EXPECT_EQ(Utf8ToAnsi("tids=101+102"), "tids=101+102");
  EXPECT_EQ(WideToAnsi(AnsiToWide("Press F1").c_str()), "Press F1");
  // Every ASCII byte, also in a double-byte code page: the same as the
  // conversion through UTF-16 gives.
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  EXPECT_EQ(Utf8ToAnsi(ascii.c_str()), ascii);
  EXPECT_EQ(WideToAnsi(Utf8ToWide(ascii.c_str()).c_str()), ascii);
  AnsiCodePage cp936("CP936");
  if (cp936.ok()) {
    EXPECT_EQ(Utf8ToAnsi(ascii.c_str()), ascii);
    EXPECT_EQ(WideToAnsi(Utf8ToWide(ascii.c_str()).c_str()), ascii);
  }
}

TEST(TextConvertTest, Windows1252) {
  EXPECT_EQ(Utf8ToAnsi("\xC3\xA9"), "\xE9");           // e acute
  EXPECT_EQ(Utf8ToAnsi("\xE2\x82\xAC"), "\x80");       // euro sign
  EXPECT_EQ(AnsiToWide("\xE9\x80"), Units({0xE9, 0x20AC}));
  // A character that 1252 lacks becomes the replacement, not nothing.
  EXPECT_EQ(WideToAnsi(Units({'a', 0x4E2D, 'b'}).c_str()), "a?b");
  EXPECT_EQ(Utf8ToAnsi("a\xE4\xB8\xAD" "b"), "a?b");
}

TEST(TextConvertTest, InvalidUtf8BecomesTheReplacementCharacter) {
  EXPECT_EQ(Utf8ToWide("a\xFF" "b"), Units({'a', 0xFFFD, 'b'}));
  EXPECT_EQ(Utf8ToWide("\xC3"), Units({0xFFFD}));
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), Units({0xD83D, 0xDE00}));
}

// UTF-16 to UTF-8 as the system converts without flags (Windows, or the
// stand-in), and as kesthost prints it: the same bytes.
TEST(TextConvertTest, Utf16ToUtf8) {
  const struct {
    WideString wide;
    std::string utf8;
  } cases[] = {
      {Units({'A', 0x7F}), "A\x7F"},
      {Units({0x80, 0x7FF}), "\xC2\x80\xDF\xBF"},
      {Units({0x800, 0x20AC, 0xFFFF}), "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
      {Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {Units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
      // A lone surrogate is one replacement character.
      {Units({0xD83D, 'x'}), "\xEF\xBF\xBDx"},
      {Units({'x', 0xDE00}), "x\xEF\xBF\xBD"},
      {Units({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const int length = static_cast<int>(c.wide.size());
    char bytes[16] = {};
    const int written = platform::WideToNarrow(
        platform::CodePage::Utf8, c.wide.data(), length, bytes, sizeof bytes);
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(written)), c.utf8)
        << c.utf8;
    std::string printed;
    platform::AppendUtf8(c.wide.data(), c.wide.size(), printed);
    EXPECT_EQ(printed, c.utf8);
  }
}

TEST(TextConvertTest, TipIdOf49BytesStaysWithin49Units) {
  const std::string tid(49, '\xE9');
  EXPECT_EQ(AnsiToWide(tid.c_str()).size(), 49u);
}

TEST(TextConvertTest, DoubleByteCodePage) {
  AnsiCodePage cp936("CP936");
  if (!cp936.ok()) GTEST_SKIP() << "the system chooses the ANSI code page";
  // U+4E2D is two bytes in code page 936 and one UTF-16 unit.
  EXPECT_EQ(AnsiToWide("\xD6\xD0"), Units({0x4E2D}));
  EXPECT_EQ(WideToAnsi(Units({0x4E2D}).c_str()), "\xD6\xD0");
  EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD"), "\xD6\xD0");
  // A character 936 lacks becomes '?'.
  EXPECT_EQ(WideToAnsi(Units({0x0E01}).c_str()), "?");
}

// Into a buffer of the caller's: capacity units and a terminator, or -1
// (with only the terminator written) when the conversion needs more.
TEST(TextConvertTest, IntoABufferOfTheCallers) {
  const struct {
    const char* ansi;
    int capacity;
    int result;
    WideString written;
  } cases[] = {
      {"caf\xE9", 4, 4, Units({'c', 'a', 'f', 0xE9})},
      {"caf\xE9", 8, 4, Units({'c', 'a', 'f', 0xE9})},
      {"caf\xE9", 3, -1, WideString()},
      {"", 0, 0, WideString()},
      {nullptr, 4, 0, WideString()},
  };
  for (const auto& c : cases) {
    WideChar wide[9];
    std::fill(std::begin(wide), std::end(wide), WideChar(0xCCCC));
    EXPECT_EQ(AnsiToWideInto(c.ansi, wide, c.capacity), c.result) << c.capacity;
    EXPECT_EQ(WideString(wide), c.written) << c.capacity;

    char ansi[9];
    const WideString from =
        c.ansi != nullptr ? AnsiToWide(c.ansi) : WideString();
    EXPECT_EQ(WideToAnsiInto(c.ansi != nullptr ? from.c_str() : nullptr, ansi,
                             c.capacity),
              c.result)
        << c.capacity;
    EXPECT_EQ(std::string(ansi), c.result > 0 ? c.ansi : "") << c.capacity;
  }
}

}  // namespace
}  // namespace kestnet
