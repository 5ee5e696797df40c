// The two loads of kest.xml that the configuration benches compare, each
// from the file to the served table: the library's (what KestNet::LoadConfig
// does, without the companion library) and pugixml's (in-place parse,
// minimal flags) with the readers' rules written over its tree and the same
// builder. Shared by config_load_bench (in one process, warm) and
// load_process (one load in a fresh process).
#ifndef KESTNET_BENCH_CONFIG_LOADS_H
#define KESTNET_BENCH_CONFIG_LOADS_H

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "config/kest_config.h"
#include "model/flat_tip_table.h"
#include "model/host_settings.h"
#include "model/keyword_table.h"
#include "platform/platform.h"
#include "text/trim_spaces.h"

namespace kestnet::bench {

// What the core object holds after its load.
struct Loaded {
  HostSettings host;
  KeywordTable keywords;
  std::unique_ptr<const FlatTipTable> served;
};

// access Load is the library's load; Read reads the same through the whole
// tree, as a load did before TIPS was left flat.
inline void LoadWithKestnet(const std::string& path, Loaded& out,
                            KestConfig::Access access =
                                KestConfig::Access::Load) {
  auto tips = std::make_unique<FlatTipTable>();
  {
    KestConfig config(path, access);
    config.ParseHost(out.host);
    config.ParseKeys(out.keywords);
    config.ParseFields(*tips, out.keywords);
  }
  out.served = std::move(tips);
}

inline std::string PugiAttribute(const pugi::xml_node& node, const char* name) {
  return node.attribute(name).value();
}

inline void LoadWithPugixml(const std::string& path, Loaded& out) {
  std::unique_ptr<char[]> text;
  std::size_t size = 0;
  if (!platform::ReadWholeFile(path, text, size)) return;
  pugi::xml_document document;
  if (!document.load_buffer_inplace(
          text.get(), size, pugi::parse_minimal | pugi::parse_fragment)) {
    return;
  }
  const pugi::xml_node host = document.child("HOST");
  out.host.url = PugiAttribute(host, "url");
  const pugi::xml_node pid = host.child("PID");
  out.host.pidObj = TrimSpaces(PugiAttribute(pid, "obj"));
  out.host.pidId = TrimSpaces(PugiAttribute(pid, "id"));
  out.host.edition = TrimSpaces(PugiAttribute(pid, "edition"));
  out.host.tidObj = TrimSpaces(PugiAttribute(host.child("TID"), "obj"));
  for (const pugi::xml_node keyword :
       document.child("KEYWORDS").children("KEYWORD")) {
    std::string name = TrimSpaces(keyword.attribute("name").value());
    if (name.empty() || !keyword.attribute("id")) continue;
    out.keywords[std::move(name)] =
        ReadHexNumber(keyword.attribute("id").value());
  }
  FlatTipTable::Builder builder;
  std::string decoded;
  for (const pugi::xml_node tip : document.child("TIPS").children("TID")) {
    const pugi::xml_attribute id = tip.attribute("id");
    if (!id) continue;
    const std::string_view tid = TrimmedSpaces(id.value());
    if (tid.empty()) continue;
    builder.BeginTip(tid);
    for (const pugi::xml_node field : tip.children("FIELD")) {
      const pugi::xml_attribute name = field.attribute("name");
      if (!name) continue;
      const auto keyword = out.keywords.find(TrimmedSpaces(name.value()));
      if (keyword == out.keywords.end()) continue;
      std::string_view value = field.child_value();
      if (value.find('\xED') != std::string_view::npos) {
        decoded = value;
        for (char& c : decoded) {
          if (c == '\xED') c = '<';
        }
        value = decoded;
      }
      builder.AddField(keyword->second, keyword->first, value);
    }
    if (builder.FieldsOfTip() == 0) builder.DropTip();
  }
  out.served = std::make_unique<FlatTipTable>(builder.Build());
}

}  // namespace kestnet::bench

#endif  // KESTNET_BENCH_CONFIG_LOADS_H
