// Tips as ordered maps, the form tests write their expectations in and
// compare with, and the conversions to and from the served FlatTipTable.
#ifndef KESTNET_TESTS_SUPPORT_TIP_TABLES_H
#define KESTNET_TESTS_SUPPORT_TIP_TABLES_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "config/kest_config.h"
#include "model/flat_tip_table.h"
#include "model/keyword_table.h"

namespace kestnet {

// One field of a tip: the keyword name it was found under, and its value.
struct Field {
  std::string name;
  std::string value;
};

// The fields of one tip, by keyword id.
using FieldTable = std::map<std::uint32_t, Field>;

// Tip id to the tip's fields.
using TipTable = std::map<std::string, FieldTable>;

// A served table holding tips, in their order.
inline FlatTipTable MakeFlat(const TipTable& tips) {
  FlatTipTable::Builder builder;
  for (const auto& [tid, fields] : tips) {
    builder.BeginTip(tid);
    for (const auto& [keywordId, field] : fields) {
      builder.AddField(keywordId, field.name, field.value);
    }
  }
  return builder.Build();
}

// The table as ordered maps, names included; empty for an empty table.
inline TipTable ToTipTable(const FlatTipTable& flat) {
  TipTable table;
  for (std::size_t i = 0; i < flat.Size(); ++i) {
    FieldTable& fields = table[std::string(flat.TipId(i))];
    flat.ForEachField(i, [&fields](std::uint32_t keywordId,
                                   std::string_view name,
                                   std::string_view value) {
      fields.emplace_hint(fields.end(), keywordId,
                          Field{std::string(name), std::string(value)});
    });
  }
  return table;
}

// What config's readers make of TIPS, as ordered maps; what ParseFields
// returned.
inline bool ParseFields(const KestConfig& config, TipTable& tips,
                        const KeywordTable& keywords) {
  FlatTipTable flat;
  const bool read = config.ParseFields(flat, keywords);
  tips = ToTipTable(flat);
  return read;
}

}  // namespace kestnet

#endif  // KESTNET_TESTS_SUPPORT_TIP_TABLES_H
