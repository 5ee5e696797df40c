// Bad kest.xml files through KestConfig: cut short, nested a million deep,
// a hundred megabytes, binary garbage, and markup the writer cannot put
// back. Each loads or is refused as the loader decides, the refusal is
// logged, nothing crashes, and no save ever loses what the file held.
// (Byte-order marks and UTF-8 text are refused in tests/config and
// tests/xml; tests/e2e shows them through the host program.)
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <random>
#include <string>

#include "config/kest_config.h"
#include "log/logger.h"
#include "support/temp_folder.h"
#include "xml/xml_document.h"
#include "support/tip_tables.h"

namespace kestnet {
namespace {

using testing::ReadFileBytes;
using testing::WriteFileBytes;

// The file the library saves for a host with two tips, byte for byte.
const char kSavedXml[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<HOST url=\"http://127.0.0.1:1\">\r\n"
    "\t<PID obj=\"list\" id=\"1001\" edition=\"2\"/>\r\n"
    "\t<TID obj=\"fields\"/>\r\n"
    "</HOST>\r\n"
    "<KEYWORDS>\r\n"
    "\t<KEYWORD id=\"1\" name=\"title\"/>\r\n"
    "\t<KEYWORD id=\"2\" name=\"body\"/>\r\n"
    "</KEYWORDS>\r\n"
    "<TIPS>\r\n"
    "\t<TID id=\"57\">\r\n"
    "\t\t<FIELD name=\"title\">Welcome</FIELD>\r\n"
    "\t\t<FIELD name=\"body\">Press F1</FIELD>\r\n"
    "\t</TID>\r\n"
    "\t<TID id=\"58\">\r\n"
    "\t\t<FIELD name=\"title\">Update</FIELD>\r\n"
    "\t</TID>\r\n"
    "</TIPS>\r\n";

// What the tree of a document saves as.
std::string SavedText(const XmlNode& document) {
  std::string out(kXmlDeclaration);
  document.Write(out, -1);
  return out;
}

class BadFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::Instance()->ClearForTests(); }
  void TearDown() override { Logger::Instance()->ClearForTests(); }

  std::string Path() const { return folder.File(fileName); }
  static std::string Log() {
    return Logger::Instance()->BufferedTextForTests();
  }
  bool LoggedLoadFailure() const {
    return Log().find("KestConfig::KestConfig: load xml failed. xml=" + Path() +
                      "\n") != std::string::npos;
  }
  bool LoggedSaveFailure() const {
    return Log().find("KestConfig::~KestConfig: save xml failed. xml=" +
                      Path() + "\n") != std::string::npos;
  }

  testing::TempFolder folder;
  std::string fileName = "kest.xml";
};

// A file cut at any byte either is refused (an element is left open) or
// loads as the whole top-level sections before the cut; a tip written then
// is saved beside exactly those, and a refused file is never written.
TEST_F(BadFileTest, AFileCutAtAnyByteLoadsItsWholeSectionsOrIsRefused) {
  const std::string whole = kSavedXml;
  const std::string tip =
      "<TIPS>\r\n"
      "\t<TID id=\"59\">\r\n"
      "\t\t<FIELD name=\"title\">New</FIELD>\r\n"
      "\t</TID>\r\n"
      "</TIPS>\r\n";
  // The sections that end before each cut, as the library saves them.
  const std::string sections[] = {
      std::string(kXmlDeclaration),
      whole.substr(0, whole.find("<KEYWORDS>")),
      whole.substr(0, whole.find("<TIPS>")),
      whole,
  };
  const std::size_t sectionEnds[] = {
      whole.find("</HOST>") + 7,
      whole.find("</KEYWORDS>") + 11,
      whole.find("</TIPS>") + 7,
  };
  int loads = 0;
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // A file of its own for each cut: no case waits on the last one's
    // replacement having settled (seen once under Wine).
    fileName = "kest-" + std::to_string(cut) + ".xml";
    const std::string bytes = whole.substr(0, cut);
    WriteFileBytes(Path(), bytes);
    Logger::Instance()->ClearForTests();
    std::string expected;
    {
      KestConfig config(Path());
      const bool loaded = config.GetState() == KestConfig::State::Loaded;
      ASSERT_EQ(LoggedLoadFailure(), !loaded);
      if (loaded) {
        ++loads;
        const std::string tree = SavedText(*config.Document());
        std::size_t complete = 0;
        while (complete < 3 && cut >= sectionEnds[complete]) ++complete;
        ASSERT_EQ(tree, sections[complete]);
        // The tip goes into the TIPS there is, or into one made at the end.
        expected = complete < 3 ? tree + tip
                                : whole.substr(0, whole.rfind("</TIPS>")) +
                                      tip.substr(tip.find("\t<TID"));
      }
      config.WriteFields("59", {{"title", "New"}});
      config.Save();
    }
    EXPECT_EQ(ReadFileBytes(Path()), expected.empty() ? bytes : expected);
  }
  // Cuts before the first tag closes, and in the line end or the partial
  // tag after each section, load.
  EXPECT_GT(loads, 3);
}

// Writing and destroying a tree never recurses: a million nested elements
// load, a tip is written beside them, and the saved file holds both.
TEST_F(BadFileTest, AMillionNestedElementsLoadAndSaveWithATip) {
  constexpr int kDepth = 1000000;
  std::string xml = kSavedXml;
  xml.reserve(xml.size() + 7u * kDepth + 16);
  for (int i = 0; i < kDepth; ++i) xml += "<e>";
  xml += "deep";
  for (int i = 0; i < kDepth; ++i) xml += "</e>";
  WriteFileBytes(Path(), xml);
  {
    KestConfig config(Path());
    ASSERT_EQ(config.GetState(), KestConfig::State::Loaded);
    KeywordTable keywords;
    config.ParseKeys(keywords);
    TipTable tips;
    ParseFields(config, tips, keywords);
    EXPECT_EQ(tips.size(), 2u);
    config.WriteFields("59", {{"title", "New"}});
    EXPECT_TRUE(config.Save());
  }
  EXPECT_FALSE(LoggedSaveFailure());
  KestConfig reloaded(Path());
  ASSERT_EQ(reloaded.GetState(), KestConfig::State::Loaded);
  const XmlNode* node = reloaded.Document()->FindChild("e");
  int depth = 0;
  for (; node != nullptr && node->firstChild != nullptr;
       node = node->firstChild) {
    ++depth;
  }
  EXPECT_EQ(depth, kDepth - 1);
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->value, "deep");
  KeywordTable keywords;
  reloaded.ParseKeys(keywords);
  TipTable tips;
  ParseFields(reloaded, tips, keywords);
  EXPECT_EQ(tips.size(), 3u);
}

TEST_F(BadFileTest, AHundredMegabytesOfText) {
  constexpr std::size_t kSize = 100u * 1024 * 1024;
  {
    SCOPED_TRACE("text without markup: an empty tree");
    WriteFileBytes(Path(), std::string(kSize, 'x'));
    KestConfig config(Path());
    EXPECT_EQ(config.GetState(), KestConfig::State::Loaded);
    EXPECT_EQ(config.Document()->firstChild, nullptr);
    HostSettings host;
    EXPECT_FALSE(config.ParseHost(host));
  }
  {
    SCOPED_TRACE("one field of a hundred megabytes");
    std::string xml = kSavedXml;
    const std::string welcome = "Welcome";
    xml.replace(xml.find(welcome), welcome.size(), std::string(kSize, 'w'));
    WriteFileBytes(Path(), xml);
    KestConfig config(Path());
    ASSERT_EQ(config.GetState(), KestConfig::State::Loaded);
    KeywordTable keywords;
    config.ParseKeys(keywords);
    TipTable tips;
    ParseFields(config, tips, keywords);
    ASSERT_EQ(tips.count("57"), 1u);
    const std::string& value = tips["57"][1].value;
    EXPECT_EQ(value.size(), kSize);
    EXPECT_EQ(value.find_first_not_of('w'), std::string::npos);
    EXPECT_EQ(tips["57"][2].value, "Press F1");
  }
  EXPECT_FALSE(LoggedLoadFailure());
}

// Random bytes, and random markup bytes: loaded or refused, logged when
// refused, and a save after a write always gives a file that loads.
TEST_F(BadFileTest, BinaryGarbageLoadsOrIsRefusedAndNeverBreaksTheFile) {
  std::mt19937 random(20240607);
  const struct {
    const char* name;
    std::string alphabet;  // "" for every byte value
  } kinds[] = {
      {"any bytes", ""},
      {"markup bytes", "<>/!?-=\" \r\n\tab"},
      {"markup and high bytes", "<>/\"= a\xC3\xA9\xFF\xED"},
  };
  for (const auto& kind : kinds) {
    for (std::size_t size : {3u, 64u, 4096u, 1u << 20}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(size));
      std::string bytes(size, '\0');
      for (char& c : bytes) {
        c = kind.alphabet.empty()
                ? static_cast<char>(random() & 0xFF)
                : kind.alphabet[random() % kind.alphabet.size()];
      }
      WriteFileBytes(Path(), bytes);
      Logger::Instance()->ClearForTests();
      bool loaded = false;
      {
        KestConfig config(Path());
        loaded = config.GetState() == KestConfig::State::Loaded;
        EXPECT_EQ(LoggedLoadFailure(), !loaded);
        HostSettings host;
        KeywordTable keywords;
        config.ParseHost(host);
        config.ParseKeys(keywords);
        TipTable tips;
        ParseFields(config, tips, keywords);
        config.WriteFields("59", {{"title", "New"}});
        config.Save();
      }
      const std::string after = ReadFileBytes(Path());
      if (!loaded || LoggedSaveFailure()) {
        EXPECT_EQ(after, bytes);
        continue;
      }
      KestConfig reloaded(Path());
      EXPECT_EQ(reloaded.GetState(), KestConfig::State::Loaded);
      EXPECT_NE(after.find("<FIELD name=\"title\">New</FIELD>"),
                std::string::npos);
    }
  }
}

// "< >" loads as an element without a name. With children it is written as
// "<>", where a later load stops quietly: the saved file would load, but
// without the tips and everything else after that element. It is never
// saved; the save is logged as failed and the file keeps all it had.
TEST_F(BadFileTest, MarkupTheWriterCannotPutBackIsNeverSavedOver) {
  const std::string xml =
      "<HOST url=\"u\"/>< ><b/></x>"
      "<KEYWORDS><KEYWORD id=\"1\" name=\"title\"/></KEYWORDS>";
  WriteFileBytes(Path(), xml);
  {
    KestConfig config(Path());
    ASSERT_EQ(config.GetState(), KestConfig::State::Loaded);
    config.WriteFields("57", {{"title", "t"}});
    EXPECT_FALSE(config.Save());
  }
  EXPECT_EQ(ReadFileBytes(Path()), xml);
  EXPECT_TRUE(LoggedSaveFailure()) << Log();
}

}  // namespace
}  // namespace kestnet
