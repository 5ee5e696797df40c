// Whether the user's copy of kest.xml still belongs to the installed file:
// the same HOST and KEYWORDS as trees, whatever the layout and the tips.
#include "config/user_copy.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"

namespace kestnet {
namespace {

// The cases below are cut from this text by searching it, so a string they search for must stay in
// it. Its lines end in LF alone, which lets a copy with CR LF differ in layout only.
const char kInstalled[] =
    "<HOST url=\"http://127.0.0.1:8080\">\n"
    "\t<PID obj=\"list\" id=\"1001\" edition=\"2\"/>\n"
    "\t<TID obj=\"fields\"/>\n"
    "</HOST>\n"
    "<KEYWORDS>\n\t<KEYWORD id=\"1\" name=\"title\"/>\n</KEYWORDS>\n"
    "<TIPS>\n\t<TID id=\"9\"><FIELD name=\"title\">Shipped</FIELD></TID>\n"
    "</TIPS>\n";

TEST(UserCopy, CopyMatchesWhileHostAndKeywordsStand) {
  struct Case {
    const char* name;
    std::string copy;
    bool matches;
  };
  const std::string installed = kInstalled;
  // Changes the first occurrence of from only. A from that is not in the text makes find return
  // npos and replace throw std::out_of_range, so a stale case fails instead of comparing an
  // unchanged copy.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = installed;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The closing "/>" in the keyword search matters: name="title" also stands in the tip's FIELD,
  // but there ">" follows it. The copy without KEYWORDS loses its TIPS too, as the cut keeps only
  // what comes before.
  const Case cases[] = {
      {"the same file", installed, true},
      {"saved in the writer's layout, other tips",
       "<?xml version=\"1.0\"?>\r\n"
       "<HOST url=\"http://127.0.0.1:8080\">\r\n"
       "\t<PID obj=\"list\" id=\"1001\" edition=\"2\"/>\r\n"
       "\t<TID obj=\"fields\"/>\r\n</HOST>\r\n"
       "<KEYWORDS>\r\n\t<KEYWORD id=\"1\" name=\"title\"/>\r\n</KEYWORDS>\r\n"
       "<TIPS>\r\n\t<TID id=\"57\">\r\n"
       "\t\t<FIELD name=\"title\">Welcome</FIELD>\r\n\t</TID>\r\n</TIPS>\r\n",
       true},
      {"another server", replaced("127.0.0.1:8080", "127.0.0.1:8081"), false},
      {"another edition", replaced("edition=\"2\"", "edition=\"3\""), false},
      {"another keyword", replaced("name=\"title\"/>", "name=\"head\"/>"),
       false},
      {"a keyword more",
       replaced("</KEYWORDS>", "\t<KEYWORD id=\"2\" name=\"body\"/>\n</KEYWORDS>"),
       false},
      {"no KEYWORDS", installed.substr(0, installed.find("<KEYWORDS>")), false},
      {"a copy that does not parse", "<HOST url=\"x\"", false},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so no copy.xml is left from the case before.
    testing::TempFolder folder;
    testing::WriteFileBytes(folder.File("installed.xml"), installed);
    testing::WriteFileBytes(folder.File("copy.xml"), c.copy);
    EXPECT_EQ(CopyMatchesInstalled(folder.File("copy.xml"),
                                   folder.File("installed.xml")),
              c.matches)
        << c.name;
  }
}

TEST(UserCopy, MissingFileNeverMatches) {
  testing::TempFolder folder;
  testing::WriteFileBytes(folder.File("installed.xml"), kInstalled);
  EXPECT_FALSE(CopyMatchesInstalled(folder.File("copy.xml"),
                                    folder.File("installed.xml")));
  // The existing file now stands in as the copy, so only the installed side is missing.
  EXPECT_FALSE(CopyMatchesInstalled(folder.File("installed.xml"),
                                    folder.File("gone.xml")));
}

}  // namespace
}  // namespace kestnet
