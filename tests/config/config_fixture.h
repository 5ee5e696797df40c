// Shared ground of the configuration tests: a kest.xml in a fresh folder,
// the log buffer emptied around each test, and tables shown as one line.
#ifndef KESTNET_TESTS_CONFIG_CONFIG_FIXTURE_H
#define KESTNET_TESTS_CONFIG_CONFIG_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "config/kest_config.h"
#include "log/logger.h"
#include "support/example_kest_xml.h"
#include "support/temp_folder.h"
#include "xml/xml_test_support.h"
#include "support/tip_tables.h"

namespace kestnet {

// The keyword table as "name=ID name=ID", ids in hex, in table order.
inline std::string Show(const KeywordTable& keywords) {
  std::string out;
  char id[16];
  for (const auto& [name, value] : keywords) {
    std::snprintf(id, sizeof id, "%X", static_cast<unsigned>(value));
    out += (out.empty() ? "" : " ") + name + "=" + id;
  }
  return out;
}

// The tip table as "tid{ID:name=value,...} tid{...}", in table order.
inline std::string Show(const TipTable& tips) {
  std::string out;
  char id[16];
  for (const auto& [tid, fields] : tips) {
    out += (out.empty() ? "" : " ") + tid + "{";
    bool first = true;
    for (const auto& [key, field] : fields) {
      std::snprintf(id, sizeof id, "%X", static_cast<unsigned>(key));
      out += (first ? "" : ",") + std::string(id) + ":" + field.name + "=" +
             field.value;
      first = false;
    }
    out += "}";
  }
  return out;
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::Instance()->ClearForTests(); }
  void TearDown() override { Logger::Instance()->ClearForTests(); }

  std::string Path() const { return folder.File("kest.xml"); }
  void WriteConfig(const std::string& xml) const {
    testing::WriteFileBytes(Path(), xml);
  }
  std::string ConfigBytes() const { return testing::ReadFileBytes(Path()); }
  bool ConfigExists() const { return std::filesystem::exists(Path()); }
  std::unique_ptr<KestConfig> Open(
      KestConfig::Access access = KestConfig::Access::Read) const {
    return std::make_unique<KestConfig>(Path(), access);
  }
  // Opens the file, runs write on it and saves it, as a run stores tips.
  void Update(const std::function<void(KestConfig&)>& write) const {
    const auto config = Open();
    write(*config);
    config->Save();
  }
  // The tips a fresh load of kest.xml serves, as Show writes them.
  std::string Served(
      KestConfig::Access access = KestConfig::Access::Read) const {
    auto config = Open(access);
    KeywordTable keywords;
    config->ParseKeys(keywords);
    TipTable tips;
    ParseFields(*config, tips, keywords);
    return Show(tips);
  }
  static std::string Log() {
    return Logger::Instance()->BufferedTextForTests();
  }
  // The tree of a KestConfig as one line; "" without a document.
  static std::string Tree(const KestConfig& config) {
    return config.Document() != nullptr ? test::Dump(config.Document()) : "";
  }

  testing::TempFolder folder;
};

}  // namespace kestnet

#endif  // KESTNET_TESTS_CONFIG_CONFIG_FIXTURE_H
