// End to end in a real ANSI code page: tip ids and values of kest.xml in
// the code page's bytes reach the UTF-16 exports as the right characters
// (kesthost prints those as UTF-8), and a synchronisation stores the
// server's UTF-8 replies in kest.xml as the code page's bytes.
//
// Each suite needs its code page for the whole process, host included, so
// CTest runs each in a process of its own: CodePage936EndToEnd with
// LC_ALL=zh_CN.UTF-8, CodePage932EndToEnd with ja_JP.UTF-8 and
// CodePage1251EndToEnd with ru_RU.UTF-8 on Windows only (Wine takes the
// ANSI code page from LC_ALL), CodePage1252EndToEnd on both builds (the
// POSIX stand-in's code page is 1252).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "e2e/host_folder.h"
#include "e2e/saved_kest_xml.h"
#include "e2e/log_messages.h"
#include "platform/platform.h"
#include "support/tip_server_process.h"

namespace kestnet::tests {
namespace {

// The lines, each followed by end.
std::string Joined(std::initializer_list<std::string> lines,
                   const char* end = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// kest.xml in the layout the library saves (CR LF, tabs), so that a save
// can be compared byte for byte.
std::string Xml(const std::string& url, const std::string& tips) {
  return SavedKestXml(url, std::string(kTitleKeyword) + kBodyKeyword, tips);
}

std::string Tip(const std::string& id, const std::string& title,
                const std::string& body) {
  return SavedTip(id, {{"title", title}, {"body", body}});
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// Runs kesthost with arguments in host and checks that it ended well; its
// output.
std::string HostOutput(const HostFolder& host,
                       const std::vector<std::string>& arguments) {
  const ProcessResult run = host.RunHost(arguments);
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  return run.output;
}

std::string List(const HostFolder& host) {
  return HostOutput(host, {"list", "--keywords", "1,2"});
}

// kesthost sync; the output after the synchronisation.
std::string Sync(const HostFolder& host) {
  const std::string output = HostOutput(host, {"sync", "--keywords", "1,2"});
  const std::size_t after = output.find("== after\n");
  return after == std::string::npos ? output : output.substr(after + 9);
}

// A run that brings the server's tips into a kest.xml without any, then a
// restart: both show listing, and the file holds storedTips, escaped.
void ExpectARestartToServeWhatTheRunServed(const std::string& tipsJson,
                                           const std::string& listing,
                                           const std::string& storedTips) {
  HostFolder host;
  TipServerProcess server;
  ASSERT_TRUE(host.Ready());
  ASSERT_TRUE(server.Start("", tipsJson));
  host.WriteConfig(Xml(server.BaseUrl(), ""));
  EXPECT_EQ(Sync(host), listing);
  EXPECT_EQ(host.Config(),
            Xml(server.BaseUrl(), storedTips) + kEscapedFieldTextsMarker);
  EXPECT_EQ(List(host), listing);
}

// A suite checks first that the process (and so each host it starts) has
// its code page: the bytes of one character read as that character.
void RequireCodePage(const char* bytes, platform::WideChar character,
                     const char* how) {
  platform::WideChar read[4] = {};
  const int units = platform::NarrowToWide(
      platform::CodePage::Ansi, bytes,
      static_cast<int>(std::char_traits<char>::length(bytes)), read, 4);
  ASSERT_TRUE(units == 1 && read[0] == character)
      << "not in the code page of this suite; run it " << how;
}

class CodePage936EndToEnd : public ::testing::Test {
  void SetUp() override {
    RequireCodePage("\xD6\xD0", 0x4E2D, "under Wine with LC_ALL=zh_CN.UTF-8");
  }
};

class CodePage932EndToEnd : public ::testing::Test {
  void SetUp() override {
    RequireCodePage("\x95\x5C", 0x8868, "under Wine with LC_ALL=ja_JP.UTF-8");
  }
};

class CodePage1251EndToEnd : public ::testing::Test {
  void SetUp() override {
    RequireCodePage("\xED", 0x043D, "under Wine with LC_ALL=ru_RU.UTF-8");
  }
};

class CodePage1252EndToEnd : public ::testing::Test {
  void SetUp() override {
    RequireCodePage("\xE9", 0xE9,
                    "on Linux or under Wine with LC_ALL=en_US.UTF-8");
  }
};

// Code page 936 (simplified Chinese), as bytes and as what kesthost prints
// for the UTF-16 exports.
const char kZhongwen936[] = "\xD6\xD0\xCE\xC4";  // 中文
const char kNihaoShijie936[] = "\xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7";
const char kBangzhu936[] = "\xB0\xEF\xD6\xFA";  // 帮助
const char kBiaoti936[] = "\xB1\xEA\xCC\xE2";   // 标题
const char kHan936[] = "\xBA\xBA";              // 汉

TEST_F(CodePage936EndToEnd, DoubleByteTipIdsAndValuesReachTheWideExports) {
  HostFolder host;
  ASSERT_TRUE(host.Ready());
  // 49 bytes in 25 characters fit a slot; 50 bytes do not, whatever the
  // number of characters.
  const std::string fits = Repeat(kHan936, 24) + "x";
  const std::string tooLong = Repeat(kHan936, 25);
  host.WriteConfig(Xml("http://127.0.0.1:1",
                       Tip(kZhongwen936, kNihaoShijie936, kBangzhu936) +
                           Tip(fits, kBiaoti936, "b") +
                           Tip(tooLong, "t", "b")));
  // Byte order: 0xBA 0xBA ... 'x' before 0xBA 0xBA ... 0xBA before 0xD6.
  const std::string han24 = Repeat("汉", 24);
  EXPECT_EQ(List(host),
            Joined({"tips: 3", "tip ids (ANSI): " + fits + "  " + kZhongwen936,
                    "tip ids (UTF-16): " + han24 + "x  中文",
                    "tip " + han24 + "x", "  1: 标题", "  2: b",  //
                    "tip ", "  1: ", "  2: ",                     //
                    "tip 中文", "  1: 你好世界", "  2: 帮助"}));
  EXPECT_TRUE(
      Logged(host.Log(), "KestNetGetTidsA: tid out of range, tid=" + tooLong))
      << host.Log();
  // The ANSI export finds the tip by the same bytes.
  EXPECT_EQ(HostOutput(host, {"get", kZhongwen936, "1"}),
            std::string(kNihaoShijie936) + "\n");
}

TEST_F(CodePage936EndToEnd, ASynchronisationStoresChineseRepliesAsItsBytes) {
  HostFolder host;
  TipServerProcess server;
  ASSERT_TRUE(host.Ready());
  // The server lists 57 and 中文; the second is asked for by its code page
  // 936 bytes, escaped, which the server (started for code page 1252) does
  // not know: the script answers it. 한 has no form in code page 936.
  ASSERT_TRUE(server.Start(
      R"([{"target": "/fields?tid=%D6%D0%CE%C4", "reply": "framed",
           "text": "title=\u4e2d\u6587\u6807\u9898*body=\u5e2e\u52a9"}])",
      R"({"pid_obj": "list", "tid_obj": "fields", "products": {"1001": {
           "tids": ["57", "\u4e2d\u6587"],
           "tips": {"57": {"title": "\u4f60\u597d", "body": "\ud55c F1"}}}}})"));
  host.WriteConfig(Xml(server.BaseUrl(), ""));
  const std::string listing =
      Joined({"tips: 2", "tip ids (ANSI): 57 " + std::string(kZhongwen936),
              "tip ids (UTF-16): 57 中文",         //
              "tip 57", "  1: 你好", "  2: ? F1",  //
              "tip 中文", "  1: 中文标题", "  2: 帮助"});
  EXPECT_EQ(Sync(host), listing);
  EXPECT_EQ(
      server.RequestLog(),
      (std::vector<std::string>{"/list?pid=1001&edtion=2", "/fields?tid=57",
                                "/fields?tid=%D6%D0%CE%C4"}));
  EXPECT_EQ(host.Config(),
            Xml(server.BaseUrl(),
                Tip("57", "\xC4\xE3\xBA\xC3", "? F1") +
                    Tip(kZhongwen936, std::string(kZhongwen936) + kBiaoti936,
                        kBangzhu936)));
  // What was saved loads again in the same code page.
  EXPECT_EQ(List(host), listing);
}

TEST_F(CodePage932EndToEnd, ATrailByteLikeABackslashBelongsToItsCharacter) {
  HostFolder host;
  ASSERT_TRUE(host.Ready());
  // 表示 and ソ: each second byte is 0x5C, the code of '\'.
  const std::string hyoji = "\x95\x5C\x8E\xA6";
  host.WriteConfig(Xml("http://127.0.0.1:1", Tip(hyoji, "\x83\x5C", "\\")));
  EXPECT_EQ(List(host), Joined({"tips: 1", "tip ids (ANSI): " + hyoji,
                                "tip ids (UTF-16): 表示", "tip 表示", "  1: ソ",
                                "  2: \\"}));
  EXPECT_EQ(HostOutput(host, {"get", hyoji, "1"}), "\x83\x5C\n");
}

// The converter gives no character a lead byte 0xED (it picks the IBM rows
// FA to FC for the characters of rows ED and EE), but a file may hold them:
// 纊 as ED 40. A run that saves the file keeps the tip it did not refill.
TEST_F(CodePage932EndToEnd, ALeadByte0xEDSurvivesARunsSave) {
  HostFolder host;
  TipServerProcess server;
  ASSERT_TRUE(host.Ready());
  ASSERT_TRUE(server.Start(
      R"([{"target": "/fields?tid=57", "reply": "empty"}])", kTwoTipsJson));
  host.WriteConfig(Xml(server.BaseUrl(), Tip("57", "\xED\x40", "b")) +
                   kEscapedFieldTextsMarker);
  const std::string listing =
      Joined({"tips: 2", "tip ids (ANSI): 57 58", "tip ids (UTF-16): 57 58",
              "tip 57", "  1: 纊", "  2: b",  //
              "tip 58", "  1: Update ready", "  2: Restart now"});
  EXPECT_EQ(Sync(host), listing);
  EXPECT_EQ(host.Config(), Xml(server.BaseUrl(),
                               Tip("57", "\xED\x40", "b") +
                                   Tip("58", "Update ready", "Restart now")) +
                               kEscapedFieldTextsMarker);
  EXPECT_EQ(List(host), listing);
}

// Server texts whose ANSI form holds 0xED (in 1252 a letter, as in most
// code pages), '<' and '&': the next start serves what the run served.
TEST_F(CodePage1252EndToEnd, LettersAndMarkupReadBackAfterARestart) {
  ExpectARestartToServeWhatTheRunServed(
      R"({"pid_obj": "list", "tid_obj": "fields", "products": {"1001": {
           "tips": {"57": {"title": "aqu\u00ed est\u00e1",
                           "body": "a<b & &lt; &#237;"}}}}})",
      Joined({"tips: 1", "tip ids (ANSI): 57", "tip ids (UTF-16): 57", "tip 57",
              "  1: aquí está", "  2: a<b & &lt; &#237;"}),
      Tip("57", "aqu\xED est\xE1", "a&lt;b &amp; &amp;lt; &amp;#237;"));
}

TEST_F(CodePage1252EndToEnd, TheSameRepliesLoseWhatCodePage1252Lacks) {
  HostFolder host;
  TipServerProcess server;
  ASSERT_TRUE(host.Ready());
  ASSERT_TRUE(server.Start(
      "", R"({"pid_obj": "list", "tid_obj": "fields", "products": {"1001": {
               "tips": {"57": {"title": "Caf\u00e9", "body": "\u4f60\u597d"}}}}})"));
  host.WriteConfig(Xml(server.BaseUrl(), Tip("57", "Gr\xF6\xDF\x65", "Old")));
  const ProcessResult run = host.RunHost({"sync", "--keywords", "1,2"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.output,
            Joined({"== before", "tips: 1", "tip ids (ANSI): 57",
                    "tip ids (UTF-16): 57", "tip 57", "  1: Größe", "  2: Old",
                    "== after", "tips: 1", "tip ids (ANSI): 57",
                    "tip ids (UTF-16): 57", "tip 57", "  1: Café", "  2: ??"}));
  EXPECT_EQ(host.Config(), Xml(server.BaseUrl(), Tip("57", "Caf\xE9", "??")));
}

// In code page 1251 the byte 0xED is the letter en.
TEST_F(CodePage1251EndToEnd, CyrillicReadsBackAfterARestart) {
  ExpectARestartToServeWhatTheRunServed(
      R"({"pid_obj": "list", "tid_obj": "fields", "products": {"1001": {
           "tips": {"57": {"title": "\u041f\u0440\u0438\u0432\u0435\u0442, \u043e\u043d",
                           "body": "\u043d<\u043d"}}}}})",
      Joined({"tips: 1", "tip ids (ANSI): 57", "tip ids (UTF-16): 57", "tip 57",
              "  1: Привет, он", "  2: н<н"}),
      Tip("57", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEE\xED", "\xED&lt;\xED"));
}

// The library asks for a tip by its ANSI bytes (Caf%E9); the server knows
// the tip by its characters and finds it in either form.
TEST_F(CodePage1252EndToEnd, ATipIdOutsideAsciiIsAskedForAndFound) {
  HostFolder host;
  TipServerProcess server;
  ASSERT_TRUE(host.Ready());
  ASSERT_TRUE(server.Start(
      "", R"({"pid_obj": "list", "tid_obj": "fields", "products": {"1001": {
               "tips": {"Caf\u00e9": {"title": "Espresso", "body": "b"}}}}})"));
  host.WriteConfig(Xml(server.BaseUrl(), ""));
  EXPECT_EQ(Sync(host), Joined({"tips: 1", "tip ids (ANSI): Caf\xE9",
                                "tip ids (UTF-16): Café", "tip Café",
                                "  1: Espresso", "  2: b"}));
  EXPECT_EQ(server.RequestLog(),
            (std::vector<std::string>{"/list?pid=1001&edtion=2",
                                      "/fields?tid=Caf%E9"}));
}

}  // namespace
}  // namespace kestnet::tests
