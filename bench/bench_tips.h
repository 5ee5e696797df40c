// The tips every benchmark works on: numbered tip ids and four fields each,
// as a TipTable and as the text of a kest.xml that reads back into it.
#ifndef KESTNET_BENCH_BENCH_TIPS_H
#define KESTNET_BENCH_BENCH_TIPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "model/keyword_table.h"
#include "support/tip_tables.h"

namespace kestnet::bench {

// Keyword ids of the four fields; kDateKeyword holds a 20-byte value.
inline constexpr std::uint32_t kTitleKeyword = 1;
inline constexpr std::uint32_t kBodyKeyword = 2;
inline constexpr std::uint32_t kLinkKeyword = 3;
inline constexpr std::uint32_t kDateKeyword = 4;
inline constexpr std::size_t kDateLength = 20;

struct BenchField {
  std::uint32_t keyword;
  const char* name;
};
inline constexpr BenchField kBenchFields[] = {{kTitleKeyword, "title"},
                                              {kBodyKeyword, "body"},
                                              {kLinkKeyword, "link"},
                                              {kDateKeyword, "date"}};

// Tip id number i: six digits from 100000 up.
inline std::string BenchTipId(int i) { return std::to_string(100000 + i); }

// The value of one field of tip id; the date is exactly kDateLength bytes.
inline std::string BenchFieldValue(std::uint32_t keyword,
                                   const std::string& id) {
  switch (keyword) {
    case kTitleKeyword:
      return "Tip " + id;
    case kBodyKeyword:
      return "Press F1 in any window to open the help on topic " + id +
             ", or right-click the tray icon for more options.";
    case kLinkKeyword:
      return "http://127.0.0.1:8080/kest/tips/" + id;
    default:
      return "2024-05-01T09:" + id.substr(id.size() - 2) + ":00Z";
  }
}

inline TipTable MakeBenchTips(int count) {
  TipTable tips;
  for (int i = 0; i < count; ++i) {
    const std::string id = BenchTipId(i);
    FieldTable& fields = tips[id];
    for (const BenchField& f : kBenchFields) {
      fields[f.keyword] = Field{f.name, BenchFieldValue(f.keyword, id)};
    }
  }
  return tips;
}

// A kest.xml in the layout the library saves: HOST, KEYWORDS, TIPS.
inline std::string MakeBenchKestXml(int count, const std::string& url,
                                    const std::string& pid) {
  std::string text = "<?xml version=\"1.0\"?>\r\n";
  text += "<HOST url=\"" + url + "\">\r\n";
  text += "\t<PID obj=\"list\" id=\"" + pid + "\" edition=\"2\"/>\r\n";
  text += "\t<TID obj=\"fields\"/>\r\n</HOST>\r\n<KEYWORDS>\r\n";
  for (const BenchField& f : kBenchFields) {
    text += "\t<KEYWORD id=\"" + std::to_string(f.keyword) + "\" name=\"" +
            f.name + "\"/>\r\n";
  }
  text += "</KEYWORDS>\r\n<TIPS>\r\n";
  for (int i = 0; i < count; ++i) {
    const std::string id = BenchTipId(i);
    text += "\t<TID id=\"" + id + "\">\r\n";
    for (const BenchField& f : kBenchFields) {
      text += "\t\t<FIELD name=\"" + std::string(f.name) + "\">" +
              BenchFieldValue(f.keyword, id) + "</FIELD>\r\n";
    }
    text += "\t</TID>\r\n";
  }
  text += "</TIPS>\r\n";
  return text;
}

// The tip ids in a fixed shuffled order, so that successive lookups do not
// walk the table in its own order (which would flatter every structure).
inline std::vector<std::string> ShuffledBenchTipIds(int count) {
  std::vector<std::string> ids;
  ids.reserve(count);
  for (int i = 0; i < count; ++i) ids.push_back(BenchTipId(i));
  std::uint32_t state = 12345;
  for (int i = count - 1; i > 0; --i) {
    state = state * 1664525u + 1013904223u;
    std::swap(ids[i], ids[state % static_cast<std::uint32_t>(i + 1)]);
  }
  return ids;
}

}  // namespace kestnet::bench

#endif  // KESTNET_BENCH_BENCH_TIPS_H
