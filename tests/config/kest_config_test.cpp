// The life of a KestConfig: load, the states, and the save it is asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config_fixture.h"

namespace kestnet {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ConfigTest, AMissingFileIsLoggedAndNeverCreated) {
  {
    auto config = Open();
    EXPECT_EQ(config->GetState(), KestConfig::State::Empty);
    EXPECT_TRUE(Contains(
        Log(), "KestConfig::KestConfig: load xml failed. xml=" + Path()));
    HostSettings host;
    EXPECT_FALSE(config->ParseHost(host));
    KeywordTable keywords;
    config->ParseKeys(keywords);
    EXPECT_TRUE(keywords.empty());
    // The writers still work on the empty tree, and readers see it.
    config->WriteFields("57", {{"title", "t"}});
    EXPECT_TRUE(config->Changed());
    TipTable tips;
    config->ParseFields(tips, {{"title", 1}});
    EXPECT_EQ(Show(tips), "57{1:title=t}");
    EXPECT_FALSE(config->Save());
  }
  EXPECT_FALSE(ConfigExists());
  EXPECT_FALSE(Contains(Log(), "save xml failed"));
}

TEST_F(ConfigTest, AFileThatFailsToLoadIsLeftUntouched) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"an element left open", "<HOST url=\"u\"><TIPS>"},
      {"a byte-order mark", "\xEF\xBB\xBF<HOST url=\"u\"/>"},
      {"UTF-8 text", "<HOST url=\"caf\xC3\xA9\"/>"},
      {"two bytes", "<a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Logger::Instance()->ClearForTests();
    WriteConfig(c.bytes);
    {
      auto config = Open();
      EXPECT_EQ(config->GetState(), KestConfig::State::Empty);
      EXPECT_TRUE(Contains(Log(), "load xml failed. xml=" + Path()));
      config->WriteFields("57", {{"title", "t"}});
      config->RemoveTid("58");
      EXPECT_TRUE(config->Changed());
      EXPECT_FALSE(config->Save());
    }
    EXPECT_EQ(ConfigBytes(), c.bytes);
    EXPECT_FALSE(Contains(Log(), "save xml failed"));
  }
}

TEST_F(ConfigTest, AFolderLoadsLikeAMissingFile) {
  KestConfig config(folder.Path().generic_string());
  EXPECT_EQ(config.GetState(), KestConfig::State::Empty);
  EXPECT_TRUE(Contains(
      Log(), "load xml failed. xml=" + folder.Path().generic_string()));
}

TEST_F(ConfigTest, AFailedSaveIsLogged) {
  WriteConfig(kExampleXml);
  {
    auto config = Open();
    config->WriteFields("59", {{"title", "t"}});
    std::filesystem::remove_all(folder.Path());
    EXPECT_FALSE(config->Save());
  }
  EXPECT_TRUE(Contains(
      Log(), "KestConfig::~KestConfig: save xml failed. xml=" + Path()));
}

TEST_F(ConfigTest, ASaveWritesTheFixedLayoutAndKeepsWhatReadersIgnore) {
  WriteConfig(
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
      "<!-- top -->\n"
      "<HOST url=\"u\" extra=\"x\"><OTHER a=\"b\">text</OTHER></HOST>\n"
      "<TIPS><TID id=\"57\"><!--inner--></TID>"
      "<TID id=\"58\"><!--kept--></TID></TIPS>\n");
  {
    auto config = Open();
    config->WriteFields("57", {{"title", "t"}});
    EXPECT_TRUE(config->Save());
  }
  EXPECT_EQ(ConfigBytes(),
            "<?xml version=\"1.0\"?>\r\n"
            "<!-- top -->\r\n"
            "<HOST url=\"u\" extra=\"x\">\r\n"
            "\t<OTHER a=\"b\">text</OTHER>\r\n"
            "</HOST>\r\n"
            "<TIPS>\r\n"
            "\t<TID id=\"57\">\r\n"
            "\t\t<FIELD name=\"title\">t</FIELD>\r\n"
            "\t</TID>\r\n"
            "\t<TID id=\"58\">\r\n"
            "\t\t<!--kept-->\r\n"
            "\t</TID>\r\n"
            "</TIPS>\r\n");
}

TEST_F(ConfigTest, ATreeThatWouldNotReloadIsNotSaved) {
  // "< >" loads as an element without a name, which the writer can only put
  // out as "</>": a file that would no longer load is never written.
  const std::string file = "<HOST url=\"u\"/>< ></x>";
  WriteConfig(file);
  {
    auto config = Open();
    ASSERT_EQ(config->GetState(), KestConfig::State::Loaded);
    config->WriteFields("57", {{"title", "t"}});
    EXPECT_FALSE(config->Save());
  }
  EXPECT_EQ(ConfigBytes(), file);
  EXPECT_TRUE(Contains(
      Log(), "KestConfig::~KestConfig: save xml failed. xml=" + Path()));
}

// Saving is a call: a KestConfig that is destroyed after its writers ran,
// for instance by an exception that ends a run, leaves the file as it was.
TEST_F(ConfigTest, DestroyingAConfigSavesNothing) {
  WriteConfig(kExampleXml);
  {
    auto config = Open();
    config->WriteFields("57", {{"title", "half"}});
    config->RemoveTid("58");
    EXPECT_TRUE(config->Changed());
  }
  EXPECT_EQ(ConfigBytes(), kExampleXml);
  EXPECT_FALSE(Contains(Log(), "save xml failed"));
}

}  // namespace
}  // namespace kestnet
