// The in-place parser and the file load: the syntax it accepts, what it
// refuses, and its steps one by one.
#include "xml/xml_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "xml/xml_document.h"
#include "xml_test_support.h"

namespace kestnet {

// The result's name in failure messages.
void PrintTo(XmlLoadResult result, std::ostream* out) {
  static const char* const kNames[] = {"Loaded", "Unreadable", "Utf8Text",
                                       "NotParsed"};
  *out << kNames[static_cast<int>(result)];
}

namespace {

using test::Dump;
using test::ParseString;

struct SyntaxCase {
  const char* what;
  std::string input;
  const char* tree;  // Dump of the document after the parse
};

TEST(XmlParser, AcceptedSyntax) {
  const SyntaxCase cases[] = {
      {"declaration and line end only", "<?xml version=\"1.0\"?>\r\n", ""},
      {"processing instructions anywhere", "<?a?><x><?b?></x><?c?>", "E(x)"},
      {"comment keeps markup bytes", "<!--x<y>-z-->", "C(x<y>-z)"},
      {"comment ends at the first -->", "<!-- a -->-->", "C( a )"},
      {"shortest comment form", "<!---->", "C()"},
      {"document type cut like a comment", "<!DOCTYPE kest>", "C(CTYPE ke)"},
      {"CDATA cut like a comment", "<![CDATA[x]]>", "C(DATA[x)"},
      {"attributes in order", "<a x=\"1\" y=\"2\"/>", "E(a)[x=\"1\"][y=\"2\"]"},
      {"space before />", "<a x=\"1\" y=\"2\" /><b />",
       "E(a)[x=\"1\"][y=\"2\"] E(b)"},
      {"spaces around =, no =, no space", "<a x = \"1\" y\"2\"z=\"3\"/>",
       "E(a)[x=\"1\"][y\"2\"z=\"3\"]"},
      {"empty value and empty name", "<a x=\"\" =\"v\"/>",
       "E(a)[x=\"\"][=\"v\"]"},
      {"space after the name only", "<a ></a>", "E(a)"},
      {"element text byte for byte", "<a> x\r\n\t> y </a>",
       "E(a)\" x\r\n\t> y \""},
      {"references stay", "<a r=\"&quot;\">&lt;&amp;</a>",
       "E(a)[r=\"&quot;\"]\"&lt;&amp;\""},
      {"end tag name not compared", "<a>t</b>", "E(a)\"t\""},
      {"text around children dropped", "<a>pre<b>in</b>post<!--c--></a>",
       "E(a){E(b)\"in\" C(c)}"},
      {"text outside elements dropped", "junk<a/>junk<b/>\r\n", "E(a) E(b)"},
      {"nesting", "<a><b><c>x</c></b><d/></a>", "E(a){E(b){E(c)\"x\"} E(d)}"},
      {"tab is a name byte", "<a\tx=\"1\"/>", "E(a\tx=\"1\")"},
      {"single quotes take the next double-quoted text", "<a x='1' y=\"2\"/>",
       "E(a)[x=\"2\"]"},
      {"single quotes alone leave the tag open", "<a x='1'/><b/></a>",
       "E(a){E(b)}"},
      {"> inside a value ends the tag", "<a x=\"1>2\"/></a>", "E(a)\"2\"/>\""},
      {"unclosed < at the end stops quietly", "<a/><b x=\"1\"", "E(a)"},
      {"unterminated comment stops quietly", "<a/><!-- never closed", "E(a)"},
      {"<> stops quietly", "<a/><><b/>", "E(a)"},
      {"> in a comment cut off by the end", "<a>v</a><!-- never closed > > -",
       "E(a)\"v\""},
      {"> in text, and in a value that never closes",
       "<a>x > y</a><b k=\"1 > 2\">t</b>", "E(a)\"x > y\" E(b)\" 2\">t\""},
      {"< inside a tag is a name or value byte", "<a<b c=\"<\">v</a<b><e/>",
       "E(a<b)[c=\"<\"]\"v\" E(e)"},
      {"comment holds -- and ->", "<!-- < > -- -> --><a>v</a><!-- -->",
       "C( < > -- -> ) E(a)\"v\" C( )"},
      {"--> in text, and <!--> reads on to the next -->",
       "<a>x--></a><!-- y --><!-->z-->", "E(a)\"x-->\" C( y ) C(>z)"},
      {"> inside a processing instruction ends it",
       "<!DOCTYPE x><?pi > ?><a><!-- a > b --></a>",
       "C(CTYPE) E(a){C( a > b )}"},
      {"ANSI text that is not UTF-8", "<a>caf\xE9</a>", "E(a)\"caf\xE9\""},
      {"double-byte ANSI text", "<a>\xC4\xE3\xBA\xC3</a>",
       "E(a)\"\xC4\xE3\xBA\xC3\""},
  };
  for (const SyntaxCase& c : cases) {
    XmlDocument document;
    EXPECT_TRUE(ParseString(document, c.input)) << c.what;
    EXPECT_EQ(Dump(&document), c.tree) << c.what;
    EXPECT_NE(document.text, nullptr) << c.what;
  }
}

TEST(XmlParser, EmptyElementGetsAPresentEmptyValue) {
  XmlDocument document;
  ASSERT_TRUE(ParseString(document, "<a></a>"));
  XmlNode* a = document.FindChild("a");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->value, nullptr);
  EXPECT_STREQ(a->value, "");
  EXPECT_EQ(a->firstChild, nullptr);
}

struct FailureCase {
  const char* what;
  std::string input;
  XmlLoadResult load;  // what LoadFile says of a file of these bytes
};

// LoadFile tells why: its caller logs a text refused as UTF-8 apart.
TEST(XmlParser, RefusedTextsLeaveTheDocumentEmpty) {
  constexpr XmlLoadResult kUtf8 = XmlLoadResult::Utf8Text;
  constexpr XmlLoadResult kNotParsed = XmlLoadResult::NotParsed;
  const FailureCase cases[] = {
      {"nothing", "", kNotParsed},
      {"two bytes", "<a", kNotParsed},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF<a/>", kUtf8},
      {"UTF-16 LE byte-order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10),
       kNotParsed},
      {"UTF-16 BE byte-order mark", std::string("\xFE\xFF\0<\0a\0/\0>", 10),
       kNotParsed},
      {"well-formed UTF-8 beyond ASCII", "<a>caf\xC3\xA9</a>", kUtf8},
      {"UTF-8 where the parser cuts <! markup", "<a/><!DOCTYPE \xC3\xA9>",
       kUtf8},
      {"UTF-8 far behind the <> that stops the markup",
       "<a/><>" + std::string(100, ' ') + "\xC3\xA9", kUtf8},
      {"end tag with nothing open", "</a>", kNotParsed},
      {"one end tag too many", "<a></a></a>", kNotParsed},
      {"last element never closed", "<a><b></b>", kNotParsed},
      {"open element at an unclosed <", "<a><b", kNotParsed},
      {"! markup shorter than five bytes", "<a/><!x>", kNotParsed},
      {"<!--> is too short", "<!-->", kNotParsed},
      {"single-quoted self-closing tag stays open", "<a x='1'/>", kNotParsed},
  };
  test::TempFolder folder;
  const std::string path = folder.File("kest.xml");
  for (const FailureCase& c : cases) {
    XmlDocument document;
    ASSERT_TRUE(ParseString(document, "<old/>"));
    EXPECT_FALSE(ParseString(document, c.input)) << c.what;
    EXPECT_EQ(document.firstChild, nullptr) << c.what;
    EXPECT_EQ(document.FindChild("a"), nullptr) << c.what;
    EXPECT_EQ(document.FindChild("old"), nullptr) << c.what;
    EXPECT_EQ(document.text, nullptr) << c.what;
    EXPECT_EQ(document.textSize, 0u) << c.what;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.input;
    EXPECT_EQ(document.LoadFile(path), c.load) << c.what;
  }
}

TEST(XmlParser, IsUtf8Text) {
  const struct {
    std::string text;
    bool utf8;
  } cases[] = {
      {"", false},
      {"plain 7-bit text, longer than one word", false},
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC and \xF0\x9F\x98\x80", true},
      {"nine byte\xC3\xA9", true},     // after the eight-byte step
      {"\xC0\x80\xED\xA0\x80", true},  // overlong and surrogate not looked for
      {"\xC3", false},                 // cut short by the end
      {"abcdefgh\xE2\x82", false},
      {"\x80", false},  // continuation where a character begins
      {"\xF8\x80\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC3\x41", false},  // wrong following byte
      {"caf\xE9 ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsUtf8Text(c.text.data(), c.text.size()), c.utf8) << c.text;
  }
}

TEST(XmlParser, NextMarkupFindsTokensAndMovesPastThem) {
  char text[] = "a<b x>t<!--c>-->< /><>";
  XmlParseState state{text, text + sizeof(text) - 1, nullptr, 0};
  XmlToken token;
  ASSERT_TRUE(NextMarkup(state, token));
  EXPECT_EQ(std::string(token.start, token.length), "b x");
  EXPECT_EQ(*state.position, 't');
  ASSERT_TRUE(NextMarkup(state, token));
  EXPECT_EQ(std::string(token.start, token.length), "!--c>--");
  ASSERT_TRUE(NextMarkup(state, token));
  EXPECT_EQ(std::string(token.start, token.length), " /");
  char* before = state.position;
  EXPECT_FALSE(NextMarkup(state, token));  // "<>"
  EXPECT_EQ(state.position, before);

  char unclosed[] = "<a";
  XmlParseState cut{unclosed, unclosed + 2, nullptr, 0};
  EXPECT_FALSE(NextMarkup(cut, token));
  // Fewer than seven bytes after '<': not read as a comment.
  char shortComment[] = "<!--->";
  XmlParseState brief{shortComment, shortComment + 6, nullptr, 0};
  ASSERT_TRUE(NextMarkup(brief, token));
  EXPECT_EQ(std::string(token.start, token.length), "!---");
}

TEST(XmlParser, ParseStartTagTellsSelfClosingTags) {
  const struct {
    const char* token;
    bool selfClosing;
    const char* element;
  } cases[] = {
      {"a", false, "E(a)"},
      {"a/", true, "E(a)"},
      {"a ", false, "E(a)"},
      {"a /", true, "E(a)"},
      {"a x=\"1\"", false, "E(a)[x=\"1\"]"},
      {"a x=\"1\"/", true, "E(a)[x=\"1\"]"},
      {"a x=\"1\" /", true, "E(a)[x=\"1\"]"},
      {"a x=\"1\" y", false, "E(a)[x=\"1\"]"},
      {"a x=\"1/", false, "E(a)"},  // the value never closes
      {"a b/ c=\"1\"", true, "E(a)[b=\"1\"]"},
  };
  for (const auto& c : cases) {
    std::string token = std::string(c.token) + ">";
    XmlNode root(XmlNodeType::Element);
    XmlNode* element = root.AddChild(XmlNodeType::Element, nullptr);
    EXPECT_EQ(ParseStartTag(&token[0], token.size() - 1, element),
              c.selfClosing)
        << c.token;
    EXPECT_EQ(Dump(element), c.element) << c.token;
  }
}

TEST(XmlParser, LoadFileKeepsTheTreeWhenTheFileCannotBeRead) {
  test::TempFolder folder;
  const std::string good = folder.File("kest.xml");
  const std::string bad = folder.File("bad.xml");
  std::ofstream(good, std::ios::binary) << "<HOST url=\"u\"/>\r\n";
  std::ofstream(bad, std::ios::binary) << "<HOST>";

  XmlDocument document;
  ASSERT_EQ(document.LoadFile(good), XmlLoadResult::Loaded);
  EXPECT_EQ(Dump(&document), "E(HOST)[url=\"u\"]");
  EXPECT_EQ(document.LoadFile(folder.File("missing.xml")),
            XmlLoadResult::Unreadable);
  EXPECT_EQ(document.LoadFile(folder.Path().string()),  // a folder
            XmlLoadResult::Unreadable);
  EXPECT_EQ(Dump(&document), "E(HOST)[url=\"u\"]");
  EXPECT_NE(document.text, nullptr);

  EXPECT_EQ(document.LoadFile(bad), XmlLoadResult::NotParsed);
  EXPECT_EQ(document.firstChild, nullptr);
  EXPECT_EQ(document.text, nullptr);
  ASSERT_EQ(document.LoadFile(good), XmlLoadResult::Loaded);
  EXPECT_EQ(Dump(&document), "E(HOST)[url=\"u\"]");
}

// Another writer changes kest.xml between the size and the read. The part
// that was read could parse (here it does), and the next save would then
// write the cut tree back: only the whole file is a load.
TEST(XmlParser, AFileCutOrExtendedWhileItIsReadFailsToLoad) {
  test::TempFolder folder;
  const std::string path = folder.File("kest.xml");
  const std::string head = "<HOST url=\"u\"/>\r\n";
  const std::string whole = head + "<TIPS><TID id=\"57\"/></TIPS>\r\n";
  const struct {
    const char* what;
    void (*hook)(const std::string& path);
    bool loads;
  } cases[] = {
      {"unchanged", nullptr, true},
      {"cut after HOST",
       [](const std::string& file) {
         std::filesystem::resize_file(file,
                                      std::strlen("<HOST url=\"u\"/>\r\n"));
       },
       false},
      {"extended",
       [](const std::string& file) {
         std::ofstream(file, std::ios::binary | std::ios::app) << "<B/>";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole;
    XmlDocument document;
    platform::SetReadHookForTests(c.hook);
    const bool loaded = document.LoadFile(path) == XmlLoadResult::Loaded;
    platform::SetReadHookForTests(nullptr);
    EXPECT_EQ(loaded, c.loads);
    if (c.loads) {
      EXPECT_EQ(Dump(&document),
                "E(HOST)[url=\"u\"] E(TIPS){E(TID)[id=\"57\"]}");
    }
  }
}

}  // namespace
}  // namespace kestnet
