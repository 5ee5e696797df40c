// The life of a KestConfig: load, the states, and the save it is asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "platform/platform.h"

namespace kestnet {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The records of log, each from its method name on.
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> messages;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    const std::size_t start = line.find("[kestnet] ");
    messages.push_back(start == std::string::npos ? line
                                                  : line.substr(start + 10));
    at = end + 1;
  }
  return messages;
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
    EXPECT_FALSE(config->ParseKeys(keywords));
    EXPECT_TRUE(keywords.empty());
    // The writers still work on the empty tree, and readers see it.
    config->WriteFields("57", {{"title", "t"}});
    EXPECT_TRUE(config->Changed());
    TipTable tips;
    EXPECT_TRUE(ParseFields(*config, tips, {{"title", 1}}));
    EXPECT_EQ(Show(tips), "57{1:title=t}");
    EXPECT_FALSE(config->Save());
  }
  EXPECT_FALSE(ConfigExists());
  EXPECT_FALSE(Contains(Log(), "save xml failed"));
}

// A file refused as UTF-8 (as editors save it unless told otherwise) says
// so in a record of its own, after the one every failed load writes.
TEST_F(ConfigTest, AFileThatFailsToLoadIsLeftUntouched) {
  const struct {
    const char* name;
    std::string bytes;
    bool readsAsUtf8;
  } cases[] = {
      {"an element left open", "<HOST url=\"u\"><TIPS>", false},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF<HOST url=\"u\"/>", true},
      {"a UTF-16 byte-order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10),
       false},
      {"UTF-8 text", "<HOST url=\"caf\xC3\xA9\"/>", true},
      {"two bytes", "<a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Logger::Instance()->ClearForTests();
    WriteConfig(c.bytes);
    {
      auto config = Open();
      EXPECT_EQ(config->GetState(), KestConfig::State::Empty);
      std::vector<std::string> expected = {
          "KestConfig::KestConfig: load xml failed. xml=" + Path()};
      if (c.readsAsUtf8) {
        expected.push_back(
            "KestConfig::KestConfig: xml reads as utf-8, not ansi. xml=" +
            Path());
      }
      EXPECT_EQ(Messages(Log()), expected);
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

// A lock that cannot be made is no other process's doing: it has a record
// of its own, with the system's reason, and the update loads and saves
// nothing. The lock file is a folder here, which stops root as well as a
// read-only folder stops a user.
TEST_F(ConfigTest, ALockFileThatCannotBeMadeHasARecordOfItsOwn) {
  if (platform::PathSeparator() != '/') {
    GTEST_SKIP() << "the Windows lock is a named mutex, not a file";
  }
  WriteConfig(kExampleXml);
  std::filesystem::create_directory(Path() + ".lock");
  {
    KestConfig config(Path(), KestConfig::Access::Update);
    EXPECT_EQ(config.GetState(), KestConfig::State::Empty);
    config.WriteFields("59", {{"title", "t"}});
    EXPECT_FALSE(config.Save());
  }
  EXPECT_EQ(Messages(Log()),
            (std::vector<std::string>{
                "KestConfig::KestConfig: xml lock file cannot be made. xml=" +
                    Path() + " reason=Is a directory",
                "KestConfig::~KestConfig: save xml failed. xml=" + Path()}));
  EXPECT_EQ(ConfigBytes(), kExampleXml);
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

// A folder name is text from outside like any other: on POSIX it may hold
// a line end, which unescaped would end the record and forge the next.
TEST_F(ConfigTest, TheFolderInALoadOrSaveRecordIsEscaped) {
  if (platform::PathSeparator() != '/') {
    GTEST_SKIP() << "Windows file names hold no control characters";
  }
  const std::filesystem::path odd =
      folder.Path() / "a\n2024-01-01 00:00:00:000[kestnet] forged: \\x";
  std::filesystem::create_directory(odd);
  const std::string path = (odd / "kest.xml").string();
  const std::string shown =
      folder.File("") +
      "a\\n2024-01-01 00:00:00:000[kestnet] forged: \\\\x/kest.xml";
  { KestConfig missing(path); }
  testing::WriteFileBytes(path, kExampleXml);
  {
    KestConfig config(path);
    config.WriteFields("59", {{"title", "t"}});
    std::filesystem::remove_all(odd);
    EXPECT_FALSE(config.Save());
  }
  EXPECT_EQ(Messages(Log()),
            (std::vector<std::string>{
                "KestConfig::KestConfig: load xml failed. xml=" + shown,
                "KestConfig::~KestConfig: save xml failed. xml=" + shown}));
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
