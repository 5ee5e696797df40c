// The writers: tips stored in and removed from TIPS, `changed`, and the
// rule that every saved file loads back into the tree that was saved.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "text/trim_spaces.h"

namespace kestnet {
namespace {

// The base file for tests that need a keyword but no tips. It has no TIPS, so a writer has to
// create that section, and title is its one keyword, with id 1: tips show as 1:title=..., and a
// field of another name is stored but not served. Its LF line ends and missing declaration set it
// apart from any file a save wrote.
const char kHostAndKeywords[] =
    "<HOST url=\"u\">\n"
    "\t<PID obj=\"o\" id=\"i\" edition=\"e\"/>\n"
    "\t<TID obj=\"t\"/>\n"
    "</HOST>\n"
    "<KEYWORDS>\n"
    "\t<KEYWORD id=\"1\" name=\"title\"/>\n"
    "</KEYWORDS>\n";

TEST_F(ConfigTest, WriteFieldsAppendsTipsWhenTheFileHasNone) {
  WriteConfig(kHostAndKeywords);
  {
    auto config = Open();
    // The value a<b needs escaping, the empty value must come out as an element without text, and
    // the name x comes twice to show that both fields are kept in order, the second not replacing
    // the first.
    config->WriteFields("57", {{"title", "a<b"}, {"x", ""}, {"x", "y"}});
    EXPECT_TRUE(config->Save());
  }
  // Comparing all bytes pins the layout as well as the new section: a declaration, CRLF line ends
  // and one tab per level, none of which depend on the input's LF. The last comment is there
  // because a FIELD text holds '<'.
  EXPECT_EQ(ConfigBytes(),
            "<?xml version=\"1.0\"?>\r\n"
            "<HOST url=\"u\">\r\n"
            "\t<PID obj=\"o\" id=\"i\" edition=\"e\"/>\r\n"
            "\t<TID obj=\"t\"/>\r\n"
            "</HOST>\r\n"
            "<KEYWORDS>\r\n"
            "\t<KEYWORD id=\"1\" name=\"title\"/>\r\n"
            "</KEYWORDS>\r\n"
            "<TIPS>\r\n"
            "\t<TID id=\"57\">\r\n"
            "\t\t<FIELD name=\"title\">a&lt;b</FIELD>\r\n"
            "\t\t<FIELD name=\"x\"/>\r\n"
            "\t\t<FIELD name=\"x\">y</FIELD>\r\n"
            "\t</TID>\r\n"
            "</TIPS>\r\n"
            "<!-- FIELD texts: &lt; stands for <, &amp; for & -->\r\n");
  auto config = Open();
  KeywordTable keywords;
  config->ParseKeys(keywords);
  TipTable tips;
  ParseFields(*config, tips, keywords);
  // Both x fields are in the file but not here, since KEYWORDS names only title.
  EXPECT_EQ(Show(tips), "57{1:title=a<b}");
}

TEST_F(ConfigTest, RefillKeepsAttributesAndPositionAndDropsAllContent) {
  WriteConfig(
      "<TIPS>"
      "<TID id=\"56\"><FIELD name=\"title\">a</FIELD></TID>"
      "<TID extra=\"k\" id=\"57\"><FIELD name=\"title\">old</FIELD>"
      "<!--note--></TID>"
      "<TID id=\"58\">text only</TID>"
      "</TIPS>");
  auto config = Open();
  // Each call replaces the content instead of merging into it, so title=first does not outlive the
  // second call. An empty field list still empties its TID: 58 loses its text but keeps its
  // element and id.
  config->WriteFields("57", {{"title", "first"}});
  config->WriteFields("57", {{"body", "second"}});
  config->WriteFields("58", {});
  EXPECT_EQ(Tree(*config),
            "E(TIPS){"
            "E(TID)[id=\"56\"]{E(FIELD)[name=\"title\"]\"a\"} "
            "E(TID)[extra=\"k\"][id=\"57\"]{E(FIELD)[name=\"body\"]\"second\"} "
            "E(TID)[id=\"58\"]}");
}

TEST_F(ConfigTest, RemoveTidRemovesEveryTidOfTheId) {
  WriteConfig(
      "<TIPS><TID><FIELD name=\"title\">no id</FIELD></TID>"
      "<TID id=\"57\">a</TID><TID id=\"58\">c</TID><TID id=\" 57 \">b</TID>"
      "</TIPS>");
  auto config = Open();
  // Neither call may match: 56 is not in the file, and the empty id does not stand for the TID
  // that has no id attribute at all.
  config->RemoveTid("56");
  config->RemoveTid("");
  EXPECT_FALSE(config->Changed());
  config->RemoveTid("57");
  EXPECT_TRUE(config->Changed());
  EXPECT_EQ(Tree(*config),
            "E(TIPS){E(TID){E(FIELD)[name=\"title\"]\"no id\"} "
            "E(TID)[id=\"58\"]\"c\"}");
}

// A run refills or removes the tips a restart reads: the readers take a
// TID's id without its spaces and serve the last TID of an id that has a
// keyword field, so the writers match ids the same way and leave one TID
// of the id they store.
TEST_F(ConfigTest, WhatARunStoresIsWhatARestartServes) {
  // Each case is checked in two ways, because the served tips alone cannot tell a TID that was
  // removed from one that is merely hidden behind a later TID of the same id.
  const struct {
    const char* name;
    std::string tips;
    std::function<void(KestConfig&)> run;
    std::string served;  // by a load of the saved file
    std::string tree;    // TIPS of the saved file
  } cases[] = {
      {"an id with spaces around it is refilled",
       "<TID id=\" 57\"><FIELD name=\"title\">old</FIELD></TID>",
       [](KestConfig& c) {
         // A refill leaves the attributes alone, so the file keeps the id with its leading space
         // although the caller passed 57 without one.
         c.WriteFields("57", {{"title", "new"}});
       },
       "57{1:title=new}",
       "E(TID)[id=\" 57\"]{E(FIELD)[name=\"title\"]\"new\"}"},
      {"an id with spaces around it is removed",
       "<TID id=\" 57\"><FIELD name=\"title\">old</FIELD></TID>"
       "<TID id=\"58\"><FIELD name=\"title\">kept</FIELD></TID>",
       [](KestConfig& c) { c.RemoveTid("57"); }, "58{1:title=kept}",
       "E(TID)[id=\"58\"]{E(FIELD)[name=\"title\"]\"kept\"}"},
      {"of two TIDs of one id the last is refilled, the other goes",
       "<TID id=\"57\"><FIELD name=\"title\">first</FIELD></TID>"
       "<TID id=\"58\"><FIELD name=\"title\">kept</FIELD></TID>"
       "<TID id=\"57\"><FIELD name=\"title\">second</FIELD></TID>",
       [](KestConfig& c) {
         // The TID that is kept stays where it was, which is why 57 stands behind 58 in the saved
         // tree.
         c.WriteFields("57", {{"title", "new"}});
       },
       "57{1:title=new} 58{1:title=kept}",
       "E(TID)[id=\"58\"]{E(FIELD)[name=\"title\"]\"kept\"} "
       "E(TID)[id=\"57\"]{E(FIELD)[name=\"title\"]\"new\"}"},
      {"the last TID of the id has no keyword field",
       "<TID id=\"57\"><FIELD name=\"title\">served</FIELD></TID>"
       "<TID id=\"57\"><FIELD name=\"other\">x</FIELD></TID>",
       [](KestConfig& c) {
         // Before the run the first TID is the one served, as the last has no keyword field. The
         // writer still refills the last and removes the first: it chooses by position, not by
         // content.
         c.WriteFields("57", {{"title", "new"}});
       },
       "57{1:title=new}", "E(TID)[id=\"57\"]{E(FIELD)[name=\"title\"]\"new\"}"},
      {"fields without a keyword leave no earlier TID to serve",
       "<TID id=\"57\"><FIELD name=\"title\">first</FIELD></TID>"
       "<TID id=\"57\"><FIELD name=\"title\">second</FIELD></TID>",
       [](KestConfig& c) {
         // The name other is no keyword, so nothing is served. Had the first TID been left in
         // place, a restart would bring back title=first.
         c.WriteFields("57", {{"other", "y"}});
       },
       "", "E(TID)[id=\"57\"]{E(FIELD)[name=\"other\"]\"y\"}"},
      {"a removal removes both TIDs of the id",
       "<TID id=\"57\"><FIELD name=\"title\">first</FIELD></TID>"
       "<TID id=\"57 \"><FIELD name=\"title\">second</FIELD></TID>"
       "<TID id=\"58\"><FIELD name=\"title\">kept</FIELD></TID>",
       [](KestConfig& c) { c.RemoveTid("57"); }, "58{1:title=kept}",
       "E(TID)[id=\"58\"]{E(FIELD)[name=\"title\"]\"kept\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(std::string(kHostAndKeywords) + "<TIPS>" + c.tips +
                "</TIPS>\n");
    Update(c.run);
    EXPECT_EQ(Served(), c.served);
    EXPECT_EQ(test::Dump(FindTipsSection(*Open()->Document())),
              "E(TIPS){" + c.tree + "}");
  }
}

// The writers find tips through an index kept beside the tree. Against the
// plain rule (every TID whose id is the same without spaces, the last one
// refilled and the others removed, found by walking TIPS) on a copy of the
// same tree, a long mixed run of refills, appends and removals over ids
// that the file repeats, with and without spaces, must leave the same tree
// at every step.
TEST_F(ConfigTest, WritersMatchTheWalkOfTipsOverAMixedRun) {
  const char* const spaces[] = {"", " ", "  "};
  // Puts none, one or two spaces on either side of n: pick % 3 chooses those in front, (pick / 3)
  // % 3 those behind, so nine successive picks give every pairing. For example, spaced(5, 5) is
  // two spaces, 5, one space.
  auto spaced = [&](int n, std::uint32_t pick) {
    return spaces[pick % 3] + std::to_string(n) + spaces[(pick / 3) % 3];
  };
  // Two decoys that no id may match: a comment whose text is TID, and a TID without an id. Both
  // must stay in place through the whole run.
  std::string file = "<TIPS><!--TID--><TID>no id</TID>";
  // Sixty TIDs over forty ids: 0 to 19 come twice, 20 to 39 once. The two spellings of a repeated
  // id differ, since 40 is no multiple of 9: id 5 has spaces on both sides at i = 5 and none at i
  // = 45.
  for (int i = 0; i < 60; ++i) {
    file +=
        "<TID id=\"" + spaced(i % 40, i) + "\">" + std::to_string(i) + "</TID>";
  }
  // An element behind the last TID makes the place of an appended TID visible: it belongs at the
  // very end of TIPS, after this one.
  WriteConfig(file + "<other/></TIPS>");
  auto config = Open();
  // A second load of the same file gives the copy that the plain rule edits by hand. Document()
  // hands out a const tree, hence the cast. No writer is called on reference, so its tree changes
  // through this loop alone.
  KestConfig reference(Path());
  XmlDocument& tree = const_cast<XmlDocument&>(*reference.Document());
  XmlNode& tips = *tree.FindChild("TIPS");
  // A fixed start and unsigned arithmetic, which wraps, make every run the same, so a step that
  // fails can be reached again.
  std::uint32_t state = 7;
  for (int step = 0; step < 600; ++step) {
    state = state * 1664525u + 1013904223u;
    // Ids run from 0 to 49 while the file holds 0 to 39, so ten of them are absent at first and
    // exercise appending. In step 0 state becomes 1025555898, which gives id 27 with two spaces
    // behind it; (state >> 4) % 3 is 2, so the TID of id 27 is refilled.
    const std::string tid = spaced((state >> 8) % 50, state >> 16);
    std::vector<XmlNode*> found;
    // The walk only collects, and removal comes after it, so it never moves on from a node that is
    // gone. The null check has to come before id->value is read, because of the TID without an id.
    for (XmlNode* child = tips.firstChild; child != nullptr;
         child = child->nextSibling) {
      const XmlAttribute* id = child->FindAttribute("id");
      if (std::strcmp(child->name, "TID") == 0 && id != nullptr &&
          TrimSpaces(id->value) == TrimSpaces(tid)) {
        found.push_back(child);
      }
    }
    XmlNode* kept = nullptr;
    // A draw of 0 is a removal: kept stays null and every match goes. With 1 or 2 the step is a
    // write, and the last match is taken out of found so that the removal loop spares it.
    if ((state >> 4) % 3 != 0 && !found.empty()) {
      kept = found.back();
      found.pop_back();
    }
    for (XmlNode* other : found) tips.RemoveChild(other);
    if ((state >> 4) % 3 == 0) {
      config->RemoveTid(tid);
    } else {
      // The step number in the value makes a refill that was missed, or that went to the wrong
      // TID, show in the comparison.
      const std::string value = "s" + std::to_string(step);
      config->WriteFields(tid, {{"title", value}});
      if (kept != nullptr) {
        // TIDs from the file hold a text and those written in earlier steps hold a FIELD, so both
        // kinds of content are cleared.
        kept->ClearChildren();
        kept->SetValue("");
      } else {
        // A new TID carries the id as it was passed, spaces included; later steps find it again
        // because both sides are trimmed.
        kept = tips.AddChild(XmlNodeType::Element, "TID");
        kept->AddAttribute("id", tid.c_str());
      }
      XmlNode* field = kept->AddChild(XmlNodeType::Element, "FIELD");
      field->AddAttribute("name", "title");
      field->SetValue(value.c_str());
    }
    // Stops at the first difference, since later steps would only build on trees that already
    // disagree.
    ASSERT_EQ(Tree(*config), test::Dump(&tree)) << "step " << step;
  }
}

TEST_F(ConfigTest, ChangedIsSetOnlyWhereAWriterAlteredTheTree) {
  const char kFile[] =
      "<KEYWORDS><KEYWORD id=\"1\" name=\"title\"/></KEYWORDS>\n"
      "<TIPS><TID id=\"57\"><FIELD name=\"title\">t</FIELD></TID>"
      "<TID><FIELD name=\"title\">no id</FIELD></TID></TIPS>\n";
  // The changed column is expected three times over: from Changed(), as the result of Save(), and
  // in whether the file was rewritten.
  const struct {
    const char* name;
    std::function<void(KestConfig&)> run;
    bool changed;
  } cases[] = {
      {"readers only",
       [](KestConfig& c) {
         // ParseKeys has to fill k before ParseFields uses it; with an empty table the title of
         // tip 57 would not count as a keyword field.
         KeywordTable k;
         TipTable t;
         HostSettings h;
         c.ParseHost(h);
         c.ParseKeys(k);
         ParseFields(c, t, k);
       },
       false},
      {"RemoveTid of an unknown id", [](KestConfig& c) { c.RemoveTid("58"); },
       false},
      {"RemoveTid of a known id", [](KestConfig& c) { c.RemoveTid("57"); },
       true},
      {"WriteFields with no fields",
       [](KestConfig& c) { c.WriteFields("57", {}); }, true},
      {"WriteFields with the stored fields",
       [](KestConfig& c) {
         // The fields equal the stored ones, yet the call counts as a change: a refill is not
         // compared with what was there before.
         c.WriteFields("57", {{"title", "t"}});
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(kFile);
    {
      auto config = Open();
      c.run(*config);
      EXPECT_EQ(config->Changed(), c.changed);
      EXPECT_EQ(config->Save(), c.changed);
    }
    // The file's own layout (LF, no declaration) shows whether it was saved.
    EXPECT_EQ(ConfigBytes() == kFile, !c.changed);
  }
}

TEST_F(ConfigTest, RemoveTidCreatesTipsWithoutSaving) {
  WriteConfig(kHostAndKeywords);
  {
    auto config = Open();
    // The search for the tip leaves an empty TIPS in the tree. That alone does not count as a
    // change, so Save() returns false and the file keeps its bytes.
    config->RemoveTid("57");
    EXPECT_FALSE(config->Changed());
    EXPECT_NE(Tree(*config).find("E(TIPS)"), std::string::npos);
    EXPECT_FALSE(config->Save());
  }
  EXPECT_EQ(ConfigBytes(), kHostAndKeywords);
}

TEST_F(ConfigTest, TipIdsMatchWithoutTheirSpaces) {
  WriteConfig("<TIPS><TID id=\"57\"/><TID id=\" \"/></TIPS>");
  auto config = Open();
  // The first id trims to 57 and refills that TID. The empty id matches the id of a single space,
  // which trims to nothing. In the third the space is inside and stays, so it matches neither and
  // is appended.
  config->WriteFields(" 57", {{"title", "t"}});
  config->WriteFields("", {{"title", "e"}});
  config->WriteFields("5 7", {{"title", "s"}});
  EXPECT_EQ(Tree(*config),
            "E(TIPS){E(TID)[id=\"57\"]{E(FIELD)[name=\"title\"]\"t\"} "
            "E(TID)[id=\" \"]{E(FIELD)[name=\"title\"]\"e\"} "
            "E(TID)[id=\"5 7\"]{E(FIELD)[name=\"title\"]\"s\"}}");
}

// Writes through one KestConfig, saves it, and returns the tree it held
// just before saving; the caller compares it with the reloaded one.
std::string WriteAndSave(const std::string& path,
                         const std::function<void(KestConfig&)>& write) {
  KestConfig config(path);
  write(config);
  // Dumped before Save(), so anything the save adds to the file shows up as a difference after a
  // reload.
  std::string tree = test::Dump(config.Document());
  // The result is not checked here; a save that failed shows when the caller compares the reloaded
  // tree.
  config.Save();
  return tree;
}

TEST_F(ConfigTest, UnstorableTipIdsAreLeftOutOfTheFile) {
  // A double quote, a '>' or a NUL byte makes an id unstorable, and WriteFields then leaves both
  // the tree and Changed() alone. The last id is built with its length, as the literal would
  // otherwise end at the NUL.
  const std::string unstorable[] = {"a\"b", "a>b", std::string("a\0b", 3)};
  for (const std::string& tid : unstorable) {
    SCOPED_TRACE(tid);
    WriteConfig("<TIPS><TID id=\"57\"/></TIPS>");
    {
      auto config = Open();
      const std::string before = Tree(*config);
      config->WriteFields(tid, {{"title", "t"}});
      EXPECT_EQ(Tree(*config), before);
      EXPECT_FALSE(config->Changed());
    }
    EXPECT_EQ(ConfigBytes(), "<TIPS><TID id=\"57\"/></TIPS>");
  }
}

TEST_F(ConfigTest, StoredTipIdsReadBackExactly) {
  // Ids that look risky but must be stored unaltered. The byte 0xED stands for '<' only in FIELD
  // texts of files without the marker, so in an id it has to come back as itself.
  const std::string storable[] = {"a<b", " 57 ", "a'b", "x/",
                                  "a=b", "\xED", "\t",  "<!--x"};
  for (const std::string& tid : storable) {
    SCOPED_TRACE(tid);
    WriteConfig(kHostAndKeywords);
    const std::string saved = WriteAndSave(Path(), [&](KestConfig& c) {
      c.WriteFields(tid, {{"title", "t"}});
    });
    auto config = Open();
    EXPECT_EQ(Tree(*config), saved);
    const XmlNode* tips = config->Document()->FindChild("TIPS");
    ASSERT_NE(tips, nullptr);
    EXPECT_NE(FindChildWithAttribute(*tips, "TID", "id", tid), nullptr);
  }
}

TEST_F(ConfigTest, UnstorableFieldsAreLeftOutAndTheRestReadsBack) {
  WriteConfig(kHostAndKeywords);
  const std::string saved = WriteAndSave(Path(), [](KestConfig& c) {
    // Of the seven fields three are stored: title, the name with '<' and spaces, and the empty
    // name. A double quote, '>' or NUL in a name, or a NUL in a value, drops that field alone. A
    // value may hold '>', line ends and even the end of a comment.
    c.WriteFields("57", {{"n\"a", "v"},
                         {"title", "kept"},
                         {"n>b", "v"},
                         {std::string("n\0c", 3), "v"},
                         {"body", std::string("v\0w", 3)},
                         {" a<b ", "x>y\r\n-->"},
                         {"", ""}});
  });
  EXPECT_EQ(saved,
            std::string("E(HOST)[url=\"u\"]{E(PID)[obj=\"o\"][id=\"i\"]"
                        "[edition=\"e\"] E(TID)[obj=\"t\"]} "
                        "E(KEYWORDS){E(KEYWORD)[id=\"1\"][name=\"title\"]} "
                        "E(TIPS){E(TID)[id=\"57\"]{"
                        "E(FIELD)[name=\"title\"]\"kept\" "
                        "E(FIELD)[name=\" a<b \"]\"x>y\r\n-->\" "
                        "E(FIELD)[name=\"\"]}}"));
  EXPECT_EQ(Tree(*Open()), saved);
}

TEST_F(ConfigTest, ElementTextsGoWhenTheElementGetsChildren) {
  const char* files[] = {"<TIPS>loose text</TIPS>",
                         "<TIPS><TID id=\"57\">loose text</TID></TIPS>"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    WriteConfig(file);
    const std::string saved = WriteAndSave(Path(), [](KestConfig& c) {
      c.WriteFields("57", {{"title", "t"}});
      c.WriteFields("58", {});
    });
    // The text must be gone from the tree in memory already, not just from the file; otherwise the
    // tree served now and the one loaded later would differ.
    EXPECT_EQ(saved.find("loose"), std::string::npos);
    EXPECT_EQ(Tree(*Open()), saved);
  }
}

// Writers and readers take the same TIPS: what a synchronisation stored
// is served at the next start.
TEST_F(ConfigTest, ACommentNamedTipsDoesNotSwallowTheTips) {
  // The comment has the same name in the tree as the section, so a search by name alone would take
  // it for TIPS. The writer has to add an element of its own behind it.
  WriteConfig(std::string(kHostAndKeywords) + "<!--TIPS-->\n");
  const std::string saved = WriteAndSave(Path(), [](KestConfig& c) {
    c.WriteFields("57", {{"title", "t"}});
  });
  EXPECT_NE(
      saved.find("C(TIPS) "
                 "E(TIPS){E(TID)[id=\"57\"]{E(FIELD)[name=\"title\"]\"t\"}}"),
      std::string::npos)
      << saved;
  auto config = Open();
  EXPECT_EQ(Tree(*config), saved);
  KeywordTable keywords;
  config->ParseKeys(keywords);
  TipTable tips;
  ParseFields(*config, tips, keywords);
  EXPECT_EQ(Show(tips), "57{1:title=t}");
}

// The text of the first FIELD of tip 57 as the file holds it, and whether
// the file holds the marker of escaped FIELD texts.
struct StoredField {
  std::string text;
  bool marked = false;
};
StoredField StoredFieldOf57(const std::string& file) {
  // Parses the bytes directly instead of through a KestConfig, so the text is seen with its
  // escapes still in it. Without a TIPS, a TID 57 or a child in it, text stays empty.
  XmlDocument document;
  EXPECT_TRUE(test::ParseString(document, file));
  StoredField stored;
  const XmlNode* tips = FindTipsSection(document);
  const XmlNode* tip = tips != nullptr
                           ? FindChildWithAttribute(*tips, "TID", "id", "57")
                           : nullptr;
  if (tip != nullptr && tip->firstChild != nullptr) {
    stored.text = tip->firstChild->value;
  }
  stored.marked =
      file.find("<!-- FIELD texts: &lt; stands for <, &amp; for & -->\r\n") !=
      std::string::npos;
  return stored;
}

// Every byte of a value reads back after a save and a load, in every ANSI
// code page: a stored '<' or '&' is an ASCII sequence that no byte of a
// code page's characters is part of.
TEST_F(ConfigTest, FieldValuesReadBackExactly) {
  // '&' is escaped as well as '<', so a value that already looks like a reference survives: &lt;
  // is stored as &amp;lt; and reads back as &lt;, not as '<'.
  const struct {
    const char* name;
    std::string value;
    std::string stored;
    // True where the value holds '<', '&' or the byte 0xED. That byte is stored as it is but still
    // needs the marker, because without it a load would take it for '<'.
    bool marked;
  } cases[] = {
      {"aqu\xC3\xAD est\xC3\xA1 in code page 1252", "aqu\xED est\xE1",
       "aqu\xED est\xE1", true},
      {"\xD0\x9E\xD0\xBD in code page 1251", "\xCE\xED", "\xCE\xED", true},
      {"\xE7\xBA\x8A in code page 932, lead byte 0xED", "\xED\x40x",
       "\xED\x40x", true},
      {"less-than", "a<b", "a&lt;b", true},
      {"ampersand", "Tom & Jerry", "Tom &amp; Jerry", true},
      {"a reference of its own", "&lt;", "&amp;lt;", true},
      {"a character reference", "&#237;", "&amp;#237;", true},
      {"all of them", "<&\xED&amp;>", "&lt;&amp;\xED&amp;amp;>", true},
      {"none of them: no marker", "plain > text", "plain > text", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(kHostAndKeywords);
    Update([&c](KestConfig& k) { k.WriteFields("57", {{"title", c.value}}); });
    const StoredField stored = StoredFieldOf57(ConfigBytes());
    EXPECT_EQ(stored.text, c.stored);
    EXPECT_EQ(stored.marked, c.marked);
    EXPECT_EQ(Served(), "57{1:title=" + c.value + "}");
  }
}

// A file of earlier versions, without the marker, holds '<' as 0xED and
// '&' as it is, and reads so; the first save writes every FIELD escaped,
// the ones not refilled too, and changes nothing else.
TEST_F(ConfigTest, ALegacyFileReads0xEDAsLessThanAndIsSavedEscaped) {
  const std::string legacyTips =
      "<TIPS>\r\n"
      "\t<TID id=\"57\">\r\n"
      "\t\t<FIELD name=\"title\">x\xEDy & z</FIELD>\r\n"
      "\t\t<FIELD name=\"other\">\xED</FIELD>\r\n"
      "\t</TID>\r\n"
      "\t<TID id=\"58\">\r\n"
      "\t\t<FIELD name=\"title\">old</FIELD>\r\n"
      "\t</TID>\r\n"
      "</TIPS>\r\n";
  const std::string head = std::string(kXmlDeclaration) +
                           "<HOST url=\"u\">\r\n"
                           "\t<PID obj=\"o\" id=\"i\" edition=\"e\"/>\r\n"
                           "\t<TID obj=\"t\"/>\r\n"
                           "</HOST>\r\n"
                           "<KEYWORDS>\r\n"
                           "\t<KEYWORD id=\"1\" name=\"title\"/>\r\n"
                           "</KEYWORDS>\r\n";
  WriteConfig(head + legacyTips);
  EXPECT_EQ(Served(), "57{1:title=x<y & z} 58{1:title=old}");
  // Only 58 is refilled, but the marker holds for the whole file, so the texts of 57 have to be
  // escaped in the same save, even that of other, which is no keyword. Left as they were, they
  // would be read by the wrong rule next time.
  Update([](KestConfig& k) { k.WriteFields("58", {{"title", "new"}}); });
  EXPECT_EQ(ConfigBytes(),
            head +
                "<TIPS>\r\n"
                "\t<TID id=\"57\">\r\n"
                "\t\t<FIELD name=\"title\">x&lt;y &amp; z</FIELD>\r\n"
                "\t\t<FIELD name=\"other\">&lt;</FIELD>\r\n"
                "\t</TID>\r\n"
                "\t<TID id=\"58\">\r\n"
                "\t\t<FIELD name=\"title\">new</FIELD>\r\n"
                "\t</TID>\r\n"
                "</TIPS>\r\n"
                "<!-- FIELD texts: &lt; stands for <, &amp; for & -->\r\n");
  EXPECT_EQ(Served(), "57{1:title=x<y & z} 58{1:title=new}");
}

TEST_F(ConfigTest, AFileThatWouldReadAsUtf8GetsAMarkerAndLoads) {
  WriteConfig(kHostAndKeywords);
  // The ANSI bytes C3 A9 happen to form valid UTF-8.
  const std::string saved = WriteAndSave(Path(), [](KestConfig& c) {
    c.WriteFields("57", {{"title", "\xC3\xA9"}});
  });
  // The byte 0xFF occurs in no valid UTF-8, so this comment keeps the whole file from reading as
  // UTF-8, which a load refuses.
  const std::string marker = "C( ANSI text, not UTF-8: \xFF )";
  {
    auto config = Open();
    ASSERT_EQ(config->GetState(), KestConfig::State::Loaded);
    // The save adds the marker, so it is missing from the tree dumped before and stands last in
    // the reloaded one.
    EXPECT_EQ(Tree(*config), saved + " " + marker);
    KeywordTable keywords;
    config->ParseKeys(keywords);
    TipTable tips;
    ParseFields(*config, tips, keywords);
    EXPECT_EQ(Show(tips), "57{1:title=\xC3\xA9}");
    config->WriteFields("58", {{"title", "\xC3\xA9"}});
  }
  // The marker is kept, not repeated.
  const std::string again = Tree(*Open());
  EXPECT_EQ(again.find(marker), again.rfind(marker));
  EXPECT_NE(again.find(marker), std::string::npos);
}

TEST_F(ConfigTest, AnAnsiFileGetsNoMarker) {
  WriteConfig(kHostAndKeywords);
  {
    auto config = Open();
    // In UTF-8 0xE9 must be followed by continuation bytes, but here the '<' of the closing tag
    // comes next. The file already cannot read as UTF-8 and needs no marker.
    config->WriteFields("57", {{"title", "caf\xE9"}});
    EXPECT_TRUE(config->Save());
  }
  EXPECT_EQ(ConfigBytes().find('\xFF'), std::string::npos);
  EXPECT_EQ(Open()->GetState(), KestConfig::State::Loaded);
}

}  // namespace
}  // namespace kestnet
