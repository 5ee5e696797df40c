// Exports over a table of tips the test chooses; no file and no server.
#ifndef KESTNET_TESTS_API_EXPORT_FIXTURE_H
#define KESTNET_TESTS_API_EXPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/kest_net.h"
#include "kestnet.h"
#include "log/logger.h"
#include "support/temp_folder.h"
#include "support/tip_tables.h"

namespace kestnet::testing {

// Runs export tests against the process's one core object, which outlives each test: set-up points
// the log into the test's own folder, tests swap in tables of tips, and tear-down withdraws the
// last table.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KestNetGetTidsA(nullptr, nullptr);  // makes the core object
    uint32_t count = 0;
    KestNetGetTidsA(nullptr, &count);
    kestNet = KestNet::Instance();
    ASSERT_NE(kestNet, nullptr);
    Logger::Instance()->ClearForTests();
    Logger::Instance()->SetLogPathForTests(folder.File("kestnet.log"));
  }
  void TearDown() override {
    // A null table stands for no tips, so nothing published here reaches the next test.
    kestNet->PublishTips(std::unique_ptr<const FlatTipTable>());
    Logger::Instance()->ClearForTests();
  }

  void Publish(const TipTable& table) {
    kestNet->PublishTips(std::make_unique<const FlatTipTable>(MakeFlat(table)));
  }
  static FieldTable Fields(
      std::initializer_list<std::pair<uint32_t, std::string>> fields) {
    FieldTable table;
    // Every field gets the same keyword text, and a repeated number keeps its last value: {1, "x"}
    // becomes table[1] = {"kw", "x"}.
    for (const auto& f : fields) table[f.first] = Field{"kw", f.second};
    return table;
  }

  TempFolder folder;
  KestNet* kestNet = nullptr;
};

}  // namespace kestnet::testing

#endif  // KESTNET_TESTS_API_EXPORT_FIXTURE_H
