#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/flat_tip_table.h"
#include "model/published_tips.h"
#include "support/tip_tables.h"

namespace kestnet {
namespace {

using namespace std::string_literals;

FieldTable Fields(
    std::initializer_list<std::pair<std::uint32_t, std::string>> fields) {
  FieldTable table;
  for (const auto& f : fields)
    table[f.first] = Field{"kw" + std::to_string(f.first), f.second};
  return table;
}

// Tips that a map keeps apart but a careless flat copy would not: prefixes,
// case, bytes above 0x7F, an empty id, a NUL inside an id and a value, an
// empty value, a tip without fields, a field name of its own.
TipTable AwkwardTips() {
  TipTable tips;
  tips["9"] = Fields({{1, "nine"}});
  tips["10"] = Fields({{1, "ten"}, {2, ""}});
  tips["ab"] = Fields({{0xFFFFFFFFu, "max"}, {0, "zero"}});
  tips["abc"] = Fields({{1, "a\0b"s}});
  tips["B"] = {};
  tips[""] = Fields({{7, "empty id"}});
  tips["\xE9t\xE9"] = Fields({{1, "\xE0 la"}});
  tips["x\0y"s] = Fields({{1, "hidden"}});
  tips["dup"][3] = Field{"first name", "v"};
  return tips;
}

TEST(FlatTipTableTest, KeepsTheOrderAndEveryTextOfTheMaps) {
  const TipTable tips = AwkwardTips();
  const FlatTipTable flat = MakeFlat(tips);
  ASSERT_EQ(flat.Size(), tips.size());
  std::size_t i = 0;
  for (const auto& tip : tips) {
    EXPECT_EQ(flat.TipId(i), tip.first);
    EXPECT_EQ(flat.TipId(i).data()[tip.first.size()], '\0');
    ++i;
  }
  const TipTable back = ToTipTable(flat);
  ASSERT_EQ(back.size(), tips.size());
  for (const auto& [tid, fields] : tips) {
    const auto found = back.find(tid);
    ASSERT_NE(found, back.end()) << tid;
    ASSERT_EQ(found->second.size(), fields.size()) << tid;
    for (const auto& [id, field] : fields) {
      EXPECT_EQ(found->second.at(id).name, field.name);
      EXPECT_EQ(found->second.at(id).value, field.value);
    }
  }
}

TEST(FlatTipTableTest, FindsTipsAndFieldsByteForByte) {
  const FlatTipTable flat = MakeFlat(AwkwardTips());
  const struct {
    std::string tid;
    std::uint32_t keyword;
    std::string value;  // "" also for an absent tip or field
  } cases[] = {
      {"9", 1, "nine"},
      {"10", 1, "ten"},
      {"10", 2, ""},
      {"10", 3, ""},
      {"ab", 0xFFFFFFFFu, "max"},
      {"ab", 0, "zero"},
      {"abc", 1, "a\0b"s},
      {"B", 1, ""},
      {"", 7, "empty id"},
      {"\xE9t\xE9", 1, "\xE0 la"},
      {"dup", 3, "v"},
      {"a", 1, ""},
      {"abcd", 1, ""},
      {"AB", 0, ""},
      {"9 ", 1, ""},
      {"1", 1, ""},
  };
  for (const auto& c : cases) {
    const std::string_view value = flat.Value(c.tid.c_str(), c.keyword);
    EXPECT_EQ(value, c.value) << c.tid << " " << c.keyword;
    // Every answer, the empty one too, ends in a NUL: callers copy
    // size() + 1 bytes.
    ASSERT_NE(value.data(), nullptr);
    EXPECT_EQ(value.data()[value.size()], '\0');
    EXPECT_EQ(flat.Find(c.tid.c_str()), flat.Find(std::string_view(c.tid)));
  }
  // An id with a NUL in it is found by its whole bytes only.
  EXPECT_NE(flat.Find(std::string_view("x\0y"s)), FlatTipTable::kNotFound);
  EXPECT_EQ(flat.Find("x"), FlatTipTable::kNotFound);
}

TEST(FlatTipTableTest, EmptyTableFindsNothing) {
  for (const FlatTipTable& flat : {FlatTipTable(), MakeFlat(TipTable())}) {
    EXPECT_EQ(flat.Size(), 0u);
    EXPECT_EQ(flat.Find(""), FlatTipTable::kNotFound);
    EXPECT_EQ(flat.Find("57"), FlatTipTable::kNotFound);
    EXPECT_EQ(flat.Value("57", 1), "");
    EXPECT_EQ(flat.Value("57", 1).data()[0], '\0');
    EXPECT_TRUE(ToTipTable(flat).empty());
  }
}

// Enough tips that many share a slot of the index: each is still found at
// its place in the order, and the absent ids between them are not.
TEST(FlatTipTableTest, LargeTableFindsEveryTipAndNoOther) {
  TipTable tips;
  for (int i = 0; i < 5000; ++i) {
    tips["t" + std::to_string(i * 2)] = Fields({{1, std::to_string(i)}});
  }
  const FlatTipTable flat = MakeFlat(tips);
  std::size_t index = 0;
  for (const auto& tip : tips) {
    EXPECT_EQ(flat.Find(tip.first.c_str()), index++);
  }
  for (int i = 0; i < 5000; ++i) {
    EXPECT_EQ(flat.Value(("t" + std::to_string(i * 2)).c_str(), 1),
              std::to_string(i));
    EXPECT_EQ(flat.Find(("t" + std::to_string(i * 2 + 1)).c_str()),
              FlatTipTable::kNotFound);
  }
}

// Tips and fields in any order, with repeats: the table is ordered, and the
// last of each repeat stays, as storing into the maps would keep it.
TEST(FlatTipTableTest, BuilderKeepsTheLastOfEachRepeat) {
  FlatTipTable::Builder builder;
  builder.BeginTip("b");
  builder.AddField(2, "body", "b2");
  builder.AddField(1, "title", "first");
  builder.AddField(1, "caption", "second");
  builder.BeginTip("a");
  builder.AddField(1, "title", "a1");
  builder.BeginTip("c");
  builder.AddField(1, "title", "dropped");
  EXPECT_EQ(builder.FieldsOfTip(), 1u);
  builder.DropTip();
  builder.BeginTip("a");
  builder.AddField(3, "link", "a3");
  builder.BeginTip("empty");
  const FlatTipTable flat = builder.Build();
  std::string shown;
  for (const auto& [tid, fields] : ToTipTable(flat)) {
    shown += tid + "{";
    for (const auto& [id, field] : fields) {
      shown += std::to_string(id) + ":" + field.name + "=" + field.value + ";";
    }
    shown += "}";
  }
  EXPECT_EQ(shown, "a{3:link=a3;}b{1:caption=second;2:body=b2;}empty{}");
  EXPECT_EQ(flat.Value("b", 1), "second");
  EXPECT_EQ(flat.Find("c"), FlatTipTable::kNotFound);
  EXPECT_TRUE(builder.Build().Empty());  // the builder starts afresh
}

// A hold keeps its table readable and unchanged while newer tables are
// published over it; ASan would see a table freed too early.
TEST(PublishedTipsTest, AHeldTableOutlivesItsReplacements) {
  PublishedTips tips;
  tips.Publish(std::make_unique<FlatTipTable>(MakeFlat(TipTable{{"1", Fields({{1, "one"}})}})));
  {
    const PublishedTips::Hold held(tips);
    for (int i = 2; i < 6; ++i) {
      tips.Publish(std::make_unique<FlatTipTable>(
          MakeFlat(TipTable{{std::to_string(i), Fields({{1, "later"}})}})));
      const PublishedTips::Hold current(tips);
      EXPECT_EQ(current->TipId(0), std::to_string(i));
    }
    EXPECT_EQ(held->Size(), 1u);
    EXPECT_EQ(held->Value("1", 1), "one");
  }
  tips.Publish(nullptr);
  EXPECT_TRUE(PublishedTips::Hold(tips)->Empty());
}

// Readers beyond the slots share generation counts. Each generation keeps
// the table it was published with for as long as a reader counts on it;
// Publish keeps those tables (and no more than the bound of its list), frees
// them once let go, and, with every earlier generation counted on, waits
// for one to be free instead of taking one in use. ASan sees a table freed
// too early.
TEST(PublishedTipsTest, TablesHeldBeyondTheSlotsLiveUntilLetGo) {
  constexpr std::size_t kGenerations = PublishedTips::kGenerations;
  auto table = [](std::size_t i) {
    return std::make_unique<FlatTipTable>(
        MakeFlat(TipTable{{std::to_string(i), Fields({{1, "v"}})}}));
  };
  PublishedTips tips;
  tips.Publish(table(0));
  std::vector<std::unique_ptr<PublishedTips::Hold>> slots;
  for (std::size_t i = 0; i < PublishedTips::kSlotCount; ++i) {
    slots.push_back(std::make_unique<PublishedTips::Hold>(tips));
  }
  // One reader beyond the slots on each of the next tables.
  std::vector<std::unique_ptr<PublishedTips::Hold>> beyond;
  for (std::size_t i = 1; i <= kGenerations; ++i) {
    tips.Publish(table(i));
    beyond.push_back(std::make_unique<PublishedTips::Hold>(tips));
    EXPECT_EQ((*beyond.back())->TipId(0), std::to_string(i));
  }
  // Table 0 for the slots, 1 to kGenerations - 1 for the counts.
  EXPECT_EQ(tips.RetiredCountForTests(), kGenerations);

  std::atomic<bool> published{false};
  std::thread publisher([&] {
    tips.Publish(table(kGenerations + 1));
    published = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(published) << "a generation in use was taken";
  beyond.front().reset();  // the reader of table 1 is out: its generation
  publisher.join();        // serves the next table, and table 1 goes
  EXPECT_EQ(tips.RetiredCountForTests(), kGenerations);
  for (std::size_t i = 1; i < beyond.size(); ++i) {
    EXPECT_EQ((*beyond[i])->TipId(0), std::to_string(i + 1));
  }
  EXPECT_EQ((*slots.front())->TipId(0), "0");
  EXPECT_EQ(PublishedTips::Hold(tips)->TipId(0),
            std::to_string(kGenerations + 1));  // counted on, beyond the slots

  beyond.clear();
  slots.clear();
  tips.Publish(nullptr);
  EXPECT_EQ(tips.RetiredCountForTests(), 0u);
}

}  // namespace
}  // namespace kestnet
