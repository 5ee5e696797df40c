// The readers: HOST, KEYWORDS and TIPS of a kest.xml into texts and tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_fixture.h"

namespace kestnet {
namespace {

using namespace std::string_literals;

// A file with the two keywords title=1 and body=2 and the given TIPS body.
std::string WithTips(const std::string& tips) {
  // The ids are hex and the table gets exactly two keywords, so a tip read with only one of title
  // and body counts as a size mismatch and is logged. The tips text is spliced in unchanged, as a
  // std::string, so NUL bytes and comments in it reach the file.
  return "<KEYWORDS>\n"
         "\t<KEYWORD id=\"1\" name=\"title\"/>\n"
         "\t<KEYWORD id=\"2\" name=\"body\"/>\n"
         "</KEYWORDS>\n"
         "<TIPS>\n" +
         tips + "</TIPS>\n";
}

// The two readings of TIPS: from the tree, and left flat by a load.
constexpr KestConfig::Access kReadings[] = {KestConfig::Access::Read,
                                            KestConfig::Access::Load};

// Added to failure messages, since the same case runs once per reading and the case name alone
// would not tell which one failed.
const char* AccessShown(KestConfig::Access access) {
  return access == KestConfig::Access::Load ? " (load)" : " (tree)";
}

// The tip ids named in the size-mismatch records of the log, in order.
std::string MismatchTids(const std::string& log) {
  // Must match the logged text byte for byte. If the wording differs, no record is found and the
  // result is "", which the cases that expect no record would accept.
  const std::string marker =
      "KestConfig::ParseFields: keys(size) != fields(size). tid=";
  std::string out;
  // Each search starts one byte past the last hit, so every record is found once, in log order,
  // and a log without records gives "".
  for (std::size_t at = log.find(marker); at != std::string::npos;
       at = log.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    // An id ends at the line break of its record. This works for ids that hold CR or LF themselves
    // because the record shows them escaped. Without a line break the count is huge and substr
    // stops at the end of the log.
    out += (out.empty() ? "" : " ") +
           log.substr(start, log.find_first_of("\r\n", start) - start);
  }
  return out;
}

TEST_F(ConfigTest, ExampleFileReadsIntoTheTablesItDescribes) {
  WriteConfig(kExampleXml);
  {
    // The inner scope destroys config before the file is compared below, so a save made by the
    // destructor would be noticed too.
    auto config = Open();
    EXPECT_EQ(config->GetState(), KestConfig::State::Loaded);
    HostSettings host;
    EXPECT_TRUE(config->ParseHost(host));
    EXPECT_EQ(host.url, "http://127.0.0.1:1");
    EXPECT_EQ(host.pidObj, "list");
    EXPECT_EQ(host.pidId, "1001");
    EXPECT_EQ(host.edition, "2");
    EXPECT_EQ(host.tidObj, "fields");

    KeywordTable keywords;
    config->ParseKeys(keywords);
    // The table is ordered by name, not by place in the file, and Show prints ids in hex, so
    // link=1A is the number 26.
    EXPECT_EQ(Show(keywords), "body=2 link=1A title=1");
    TipTable tips;
    ParseFields(*config, tips, keywords);
    // Tips come out in order of their id and fields in order of their keyword number. With three
    // keywords, tip 57 has two fields and tip 58 one, so both differ from the keyword count.
    EXPECT_EQ(Show(tips),
              "57{1:title=Welcome,2:body=Press F1 for help} "
              "58{1:title=Update ready}");
    // Neither tip has the link field: both are kept, both are logged.
    EXPECT_EQ(MismatchTids(Log()), "57 58");
    EXPECT_FALSE(config->Changed());
  }
  EXPECT_EQ(ConfigBytes(), kExampleXml);  // readers never save
}

TEST(ReadHexNumberTest, ReadsAsScanfHexDoes) {
  // Reading stops at the first byte that is no hex digit, and text without a digit gives 0. A
  // minus sign wraps modulo 2^32: "-0x10" is 2^32 - 16, or 0xFFFFFFF0. "100000001" is 2^32 + 1, of
  // which the low 32 bits leave 1. The last literal is split because "\xA01" would be read as one
  // escape; the byte 0xA0 is not skipped as white space.
  const struct {
    const char* text;
    std::uint32_t expected;
  } cases[] = {
      {"1a", 26},
      {"1A", 26},
      {"0x1A", 26},
      {"0X1a", 26},
      {"10", 16},
      {"zz", 0},
      {"", 0},
      {"0x", 0},
      {"0xzz", 0},
      {"-", 0},
      {"- 1", 0},
      {" \t\r\n1A", 26},
      {"+1A", 26},
      {"-1", 0xFFFFFFFFu},
      {"-0x10", 0xFFFFFFF0u},
      {"1A g", 26},
      {"1Ag", 26},
      {"ffffffff", 0xFFFFFFFFu},
      {"100000001", 1},
      {"0x 1", 0},
      {"\xA0"
       "1",
       0},
  };
  for (const auto& c : cases) {
    // The brackets make empty and blank inputs visible in a failure message.
    EXPECT_EQ(ReadHexNumber(c.text), c.expected) << "[" << c.text << "]";
  }
}

TEST_F(ConfigTest, KeywordsAreReadWithTheirEdgeCases) {
  // Entries without an id, without a name, or with a name of spaces are passed over, while the
  // unreadable id "zz" still enters its name with 0. Two names may share an id, as a and b do with
  // 1A. For a repeated name the later id replaces the earlier, so title ends as 2.
  WriteConfig(
      "<KEYWORDS>\n"
      "\t<KEYWORD id=\"1a\" name=\"a\"/>\n"
      "\t<KEYWORD id=\"0x1A\" name=\"b\"/>\n"
      "\t<KEYWORD id=\"10\" name=\"c\"/>\n"
      "\t<KEYWORD id=\"zz\" name=\"d\"/>\n"
      "\t<KEYWORD name=\"no-id\"/>\n"
      "\t<KEYWORD id=\"5\"/>\n"
      "\t<KEYWORD id=\"6\" name=\"   \"/>\n"
      "\t<KEYWORD id=\"7\" name=\"  spaced  \"/>\n"
      "\t<KEYWORD id=\"8\" name=\"\ttabbed\"/>\n"
      "\t<KEYWORD id=\"1\" name=\"title\"/>\n"
      "\t<KEYWORD id=\"2\" name=\"title\"/>\n"
      "\t<!--KEYWORD-->\n"
      "</KEYWORDS>\n");
  auto config = Open();
  // The old entry must be gone afterwards: ParseKeys replaces the contents of the table and does
  // not add to them.
  KeywordTable keywords{{"stale", 9}};
  EXPECT_TRUE(config->ParseKeys(keywords));
  EXPECT_EQ(Show(keywords), "\ttabbed=8 a=1A b=1A c=10 d=0 spaced=7 title=2");
}

TEST_F(ConfigTest, TipsAreReadWithTheirEdgeCases) {
  const struct {
    const char* name;
    std::string tips;
    // The table as Show prints it; "" also means that ParseFields must return false.
    std::string expected;
    // A record is due when a tip has at least one known field but not as many as there are
    // keywords, here two. It is written per TID element, so a tip replaced by a later one of the
    // same id still leaves its own: "57 57".
    std::string logged;  // tip ids of the mismatch records
  } cases[] = {
      {"id trimmed of spaces",
       "<TID id=\" 57 \"><FIELD name=\"title\">t</FIELD></TID>",
       "57{1:title=t}", "57"},
      {"control bytes and backslashes of the id escaped in its record",
       "<TID id=\"5\t7\r\n[kestnet] X\\\"><FIELD "
       "name=\"title\">t</FIELD></TID>",
       "5\t7\r\n[kestnet] X\\{1:title=t}", "5\\t7\\r\\n[kestnet] X\\\\"},
      {"every keyword: no record",
       "<TID id=\"57\"><FIELD name=\"title\">t</FIELD>"
       "<FIELD name=\"body\">b</FIELD></TID>",
       "57{1:title=t,2:body=b}", ""},
      {"no FIELD, or none a keyword: not entered, no record",
       "<TID id=\"1\"/><TID id=\"2\"><FIELD name=\"other\">x</FIELD></TID>", "",
       ""},
      {"no id, or an id of spaces: passed over",
       "<TID><FIELD name=\"title\">t</FIELD></TID>"
       "<TID id=\"  \"><FIELD name=\"title\">t</FIELD></TID>",
       "", ""},
      {"later TID of the same id with fields wins",
       "<TID id=\"57\"><FIELD name=\"title\">old</FIELD></TID>"
       "<TID id=\"57\"><FIELD name=\"body\">new</FIELD></TID>",
       "57{2:body=new}", "57 57"},
      {"later TID of the same id without fields leaves the earlier",
       "<TID id=\"57\"><FIELD name=\"title\">old</FIELD></TID>"
       "<TID id=\"57\"><FIELD name=\"other\">x</FIELD></TID>",
       "57{1:title=old}", "57"},
      {"field name trimmed of spaces, not of a tab",
       "<TID id=\"57\"><FIELD name=\"  title \">t</FIELD>"
       "<FIELD name=\"\tbody\">b</FIELD></TID>",
       "57{1:title=t}", "57"},
      {"later FIELD of the same name wins",
       "<TID id=\"57\"><FIELD name=\"title\">a</FIELD>"
       "<FIELD name=\"title\">b</FIELD></TID>",
       "57{1:title=b}", "57"},
      {"value keeps its spaces; an empty FIELD gives an empty value",
       "<TID id=\"57\"><FIELD name=\"title\"> a b </FIELD>"
       "<FIELD name=\"body\"/></TID>",
       "57{1:title= a b ,2:body=}", ""},
      {"0xED in a FIELD text reads as '<'",
       "<TID id=\"57\"><FIELD name=\"title\">a\xED"
       "b\xED</FIELD></TID>",
       "57{1:title=a<b<}", "57"},
      {"a FIELD without name is passed over",
       "<TID id=\"57\"><FIELD>x</FIELD><FIELD name=\"title\">t</FIELD></TID>",
       "57{1:title=t}", "57"},
  };
  for (const auto& c : cases) {
    for (const KestConfig::Access access : kReadings) {
      SCOPED_TRACE(std::string(c.name) + AccessShown(access));
      // SetUp empties the log only once per test, so records of the previous reading would
      // otherwise be counted again here.
      Logger::Instance()->ClearForTests();
      WriteConfig(WithTips(c.tips));
      auto config = Open(access);
      KeywordTable keywords;
      config->ParseKeys(keywords);
      // Would show as "stale{}" if it survived, so even a file that gives no tips has to empty the
      // table.
      TipTable tips{{"stale", {}}};
      // True exactly when a tip was read.
      EXPECT_EQ(ParseFields(*config, tips, keywords), !c.expected.empty());
      EXPECT_EQ(Show(tips), c.expected);
      EXPECT_EQ(MismatchTids(Log()), c.logged);
    }
  }
}

// What the load reads from TIPS left flat is what the tree gives, for
// markup the tree reads in ways of its own: comments, declarations and
// elements nested where the tips and fields are, tags that close
// themselves, attributes without '=' or their closing quote, NUL bytes,
// sections in other places, and files that do not load.
TEST_F(ConfigTest, ALoadReadsTheTipsTheTreeReads) {
  const std::string keywords =
      "<KEYWORDS><KEYWORD id=\"1\" name=\"title\"/>"
      "<KEYWORD id=\"2\" name=\"body\"/></KEYWORDS>\n";
  const std::string tip = "<TID id=\"9\"><FIELD name=\"title\">t</FIELD></TID>";
  // No expected texts are listed: the tree's reading is the standard for the load's. The s suffix
  // on the literals with \0 is needed, because a plain literal turned into a std::string would end
  // at its first NUL and cut the markup short.
  const std::string files[] = {
      WithTips("<!--TID--><TID id=\"1\"><!-- c --><FIELD name=\"title\">a"
               "</FIELD><?pi?><FIELD name=\"body\">b<?pi?>c</FIELD></TID>"),
      WithTips("<TID id=\"1\"><FIELD name=\"title\">a<!--x-->b</FIELD>"
               "<FIELD name=\"body\">a<i>b</i>c</FIELD></TID>"),
      WithTips("<TID id=\"1\"><FIELD name=\"title\"><b/></FIELD>"
               "<X><FIELD name=\"body\">deep</FIELD></X></TID>"
               "<FIELD name=\"title\">top</FIELD>"
               "<X><TID id=\"2\"><FIELD name=\"title\">deep</FIELD></TID></X>"),
      WithTips("<TID id=\"1\"/><TID id=\"2\" /><TID id=\"3\">"
               "<FIELD name=\"title\"/><FIELD name=\"body\" /></TID>"),
      WithTips("<TID id=\"1\" id=\"2\"><FIELD name\"title\" name=\"body\">a"
               "</FIELD><FIELD name=\"title/>\">b</FIELD></TID>"
               "<TID id=\"3\"><FIELD name=\"title\" x=\"y>z</FIELD></TID>"),
      WithTips("<TID id=\"1\0x\"><FIELD name=\"title\0x\">a\0b</FIELD></TID>"
               "<TID\0x id=\"2\"><FIELD name=\"title\">c</FIELD></TID>"
               "<TID id=\"3\"><FIELD\0 name=\"body\">d</FIELD></TID>"s),
      WithTips("<TID id=\"b\"><FIELD name=\"body\">1</FIELD>"
               "<FIELD name=\"title\">2</FIELD><FIELD name=\"body\">3</FIELD>"
               "</TID><TID id=\"a\"><FIELD name=\"title\">4</FIELD></TID>"
               "<TID id=\" b \"><FIELD name=\"x\">5</FIELD></TID>"),
      WithTips("<TID id=\"1\"><FIELD name=\"title\">a\xED&lt;&amp;</FIELD>"
               "</TID>") + "<!-- FIELD texts: &lt; stands for <, &amp; for & -->",
      "<!--TIPS-->" + keywords + "<TIPS/><TIPS>" + tip + "</TIPS>",
      "<TIPS>" + tip + "</TIPS>" + keywords + "<TIPS><TID id=\"8\">"
          "<FIELD name=\"title\">u</FIELD></TID></TIPS>",
      "<HOST><TIPS>" + tip + "</TIPS></HOST>" + keywords,
      keywords + "<TIPS>" + tip,
      keywords + "<TIPS>" + tip + "<TID>",
      keywords + "<TIPS>" + tip + "<!-- x></TIPS>",
      keywords + "<TIPS>" + tip + "<></TIPS>",
      keywords + "<TIPS>" + tip + "</TIPS><>" + "<TIPS>" + tip + "</TIPS>",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    WriteConfig(file);
    // Slot 0 takes the tree's reading and slot 1 the load's.
    std::string read[2];
    for (const KestConfig::Access access : kReadings) {
      Logger::Instance()->ClearForTests();
      auto config = Open(access);
      KeywordTable table;
      config->ParseKeys(table);
      TipTable tips;
      ParseFields(*config, tips, table);
      // A second reading reads the same: the first wrote nothing into the
      // file's text.
      TipTable again;
      ParseFields(*config, again, table);
      EXPECT_EQ(Show(again), Show(tips));
      // The comparison gives the index, false as 0 and true as 1. The log holds the records of
      // both ParseFields calls, so a single tip 9 with only a title gives "9{1:title=t} | 9 9".
      // Tables and records are thus compared together.
      read[access == KestConfig::Access::Load] =
          Show(tips) + " | " + MismatchTids(Log());
    }
    EXPECT_EQ(read[1], read[0]);
  }
}

// A tree without its tips would lose them: a load's tree is never saved.
TEST_F(ConfigTest, ALoadIsNeverSaved) {
  WriteConfig(kExampleXml);
  {
    auto config = Open(KestConfig::Access::Load);
    // Gives the tree a change to save, so the refusal below comes from the access mode and not
    // from there being nothing to write.
    config->WriteFields("59", {{"title", "t"}});
    EXPECT_FALSE(config->Save());
  }
  EXPECT_EQ(ConfigBytes(), kExampleXml);
}

// Only a file marked as escaped has its FIELD texts decoded as escaped, and
// only "&lt;" and "&amp;" stand for something: every other '&' and every
// 0xED is the byte it is. A file without the marker reads 0xED as '<'.
TEST_F(ConfigTest, FieldTextsReadInTheFormTheFileIsIn) {
  const std::string marker =
      "<!-- FIELD texts: &lt; stands for <, &amp; for & -->\n";
  // Decoding is a single pass: "&amp;lt;" becomes "&lt;" and is not turned into '<' again. "&lt"
  // without its semicolon, "&#237;" and "&gt;" stay as they are in both forms.
  const std::string texts =
      "<TID id=\"57\"><FIELD name=\"title\">"
      "&lt;&amp;&amp;lt;&#237;&lt&gt;&\xED</FIELD></TID>";
  const struct {
    const char* name;
    std::string file;
    std::string expected;
  } cases[] = {
      {"marked", marker + WithTips(texts),
       "57{1:title=<&&lt;&#237;&lt&gt;&\xED}"},
      {"marked after the tips", WithTips(texts) + marker,
       "57{1:title=<&&lt;&#237;&lt&gt;&\xED}"},
      {"not marked", WithTips(texts),
       "57{1:title=&lt;&amp;&amp;lt;&#237;&lt&gt;&<}"},
      {"a marker inside TIPS is no marker",
       WithTips("<!-- FIELD texts: &lt; stands for <, &amp; for & -->" + texts),
       "57{1:title=&lt;&amp;&amp;lt;&#237;&lt&gt;&<}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.file);
    for (const KestConfig::Access access : kReadings) {
      // Served opens the file anew on each call, so one write per case is enough for both
      // readings.
      EXPECT_EQ(Served(access), c.expected) << AccessShown(access);
    }
  }
}

TEST_F(ConfigTest, TwoKeywordsOfOneIdGiveOneFieldAndAMismatch) {
  // Fields are stored by keyword number, so caption overwrites title under 1. One field against
  // two keywords is a mismatch, although the tip names them both.
  WriteConfig(
      "<KEYWORDS><KEYWORD id=\"1\" name=\"title\"/>"
      "<KEYWORD id=\"1\" name=\"caption\"/></KEYWORDS>\n"
      "<TIPS><TID id=\"57\"><FIELD name=\"title\">t</FIELD>"
      "<FIELD name=\"caption\">c</FIELD></TID></TIPS>\n");
  auto config = Open();
  KeywordTable keywords;
  config->ParseKeys(keywords);
  TipTable tips;
  ParseFields(*config, tips, keywords);
  EXPECT_EQ(Show(tips), "57{1:caption=c}");
  EXPECT_EQ(MismatchTids(Log()), "57");
}

TEST_F(ConfigTest, NoKeywordsNoTips) {
  WriteConfig(
      "<TIPS><TID id=\"57\"><FIELD name=\"title\">t</FIELD></TID></TIPS>");
  auto config = Open();
  TipTable tips;
  // With an empty keyword table no FIELD name is known, so the tip is not entered and, having no
  // fields, is not logged either.
  EXPECT_FALSE(ParseFields(*config, tips, KeywordTable{}));
  EXPECT_TRUE(tips.empty());
  EXPECT_EQ(Log(), "");
}

TEST_F(ConfigTest, HostStopsAtTheFirstMissingPiece) {
  // The pieces are read in the order of texts, and those found before the missing one are kept.
  // Without a PID, the url stays and the TID after it is not read; without a url, nothing is read,
  // though PID and TID are there.
  const struct {
    const char* name;
    std::string host;
    bool result;
    std::vector<std::string> texts;  // url, pidObj, pidId, edition, tidObj
  } cases[] = {
      {"complete; url keeps its spaces, the others lose theirs",
       "<HOST url=\" http://h/ \"><PID obj=\" list \" id=\" 1001 \" "
       "edition=\" 2 \"/><TID obj=\" fields \"/></HOST>",
       true,
       {" http://h/ ", "list", "1001", "2", "fields"}},
      {"no TID under HOST",
       "<HOST url=\"u\"><PID obj=\"o\" id=\"i\" edition=\"e\"/></HOST>",
       false,
       {"u", "o", "i", "e", ""}},
      {"PID without edition",
       "<HOST url=\"u\"><PID obj=\"o\" id=\"i\"/><TID obj=\"t\"/></HOST>",
       false,
       {"u", "o", "i", "", ""}},
      {"no PID",
       "<HOST url=\"u\"><TID obj=\"t\"/></HOST>",
       false,
       {"u", "", "", "", ""}},
      {"HOST without url",
       "<HOST><PID obj=\"o\" id=\"i\" edition=\"e\"/><TID obj=\"t\"/></HOST>",
       false,
       {"", "", "", "", ""}},
      {"no HOST", "<KEYWORDS/>", false, {"", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.host);
    auto config = Open();
    // Every text starts as "stale", so the "" expected after an early stop shows that ParseHost
    // clears all five, including those it never reaches.
    HostSettings host{"stale", "stale", "stale", "stale", "stale"};
    EXPECT_EQ(config->ParseHost(host), c.result);
    // The order must be that of texts above. The extra parentheses keep the macro from splitting
    // its argument at the commas inside the braces.
    EXPECT_EQ((std::vector<std::string>{host.url, host.pidObj, host.pidId,
                                        host.edition, host.tidObj}),
              c.texts);
  }
}

}  // namespace
}  // namespace kestnet
