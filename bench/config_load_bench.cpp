// Configuration load through the library: what building the core object
// does with a 10,000-tip kest.xml (KestNet::LoadConfig: load the file into
// a tree, read the host texts and the keywords, and copy the tips from the
// tree straight into the served table), against pugixml (in-place parse,
// minimal flags) with the same table filling by the same rules. Time and
// peak heap per tip; the peak counts every heap block of the process, file
// buffer included, during one load.
//
//   build/bench/bin/config_load_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <random>
#include <string>

#include "bench/alloc_counter.h"
#include "bench/bench_tips.h"
#include "config/kest_config.h"
#include "platform/platform.h"
#include "model/flat_tip_table.h"
#include "text/trim_spaces.h"

namespace kestnet::bench {
namespace {

constexpr int kTips = 10000;

// The file lives in a folder of its own under the temp folder for the
// whole run.
struct ConfigFile {
  std::filesystem::path folder;
  std::string path;
  ConfigFile() {
    std::random_device seed;
    folder = std::filesystem::temp_directory_path() /
             ("kestnet-bench-" + std::to_string(seed()));
    std::filesystem::create_directory(folder);
    path = (folder / "kest.xml").string();
    std::ofstream(path, std::ios::binary)
        << MakeBenchKestXml(kTips, "http://127.0.0.1:8080", "1001");
  }
  ~ConfigFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

const std::string& ConfigPath() {
  static ConfigFile file;
  return file.path;
}

// What the core object holds after its load.
struct Loaded {
  HostSettings host;
  KeywordTable keywords;
  std::shared_ptr<const FlatTipTable> served;  // ours
  std::shared_ptr<const TipTable> tips;        // the peer's
};

// The body of KestNet::LoadConfig without the companion library.
void LoadWithKestnet(const std::string& path, Loaded& out) {
  auto tips = std::make_shared<FlatTipTable>();
  {
    KestConfig config(path);
    config.ParseHost(out.host);
    config.ParseKeys(out.keywords);
    config.ParseFields(*tips, out.keywords);
  }
  out.served = std::move(tips);
}

// The tips as ordered maps instead (the form the tests read). Not a peer:
// it shows what maps of strings would cost.
void LoadWithKestnetMapsOnly(const std::string& path, Loaded& out) {
  auto tips = std::make_shared<TipTable>();
  KestConfig config(path);
  config.ParseHost(out.host);
  config.ParseKeys(out.keywords);
  ParseFields(config, *tips, out.keywords);
  out.tips = std::move(tips);
}

// --- The peer: pugixml and the readers' rules written over its tree -------

std::string Attribute(const pugi::xml_node& node, const char* name) {
  return node.attribute(name).value();
}

void LoadWithPugixml(const std::string& path, Loaded& out) {
  std::unique_ptr<char[]> text;
  std::size_t size = 0;
  if (!platform::ReadWholeFile(path, text, size)) return;
  pugi::xml_document document;
  if (!document.load_buffer_inplace(
          text.get(), size, pugi::parse_minimal | pugi::parse_fragment)) {
    return;
  }
  const pugi::xml_node host = document.child("HOST");
  out.host.url = Attribute(host, "url");
  const pugi::xml_node pid = host.child("PID");
  out.host.pidObj = TrimSpaces(Attribute(pid, "obj"));
  out.host.pidId = TrimSpaces(Attribute(pid, "id"));
  out.host.edition = TrimSpaces(Attribute(pid, "edition"));
  out.host.tidObj = TrimSpaces(Attribute(host.child("TID"), "obj"));
  for (const pugi::xml_node keyword :
       document.child("KEYWORDS").children("KEYWORD")) {
    std::string name = TrimSpaces(keyword.attribute("name").value());
    if (name.empty() || !keyword.attribute("id")) continue;
    out.keywords[std::move(name)] =
        ReadHexNumber(keyword.attribute("id").value());
  }
  auto tips = std::make_shared<TipTable>();
  for (const pugi::xml_node tip : document.child("TIPS").children("TID")) {
    const pugi::xml_attribute id = tip.attribute("id");
    if (!id) continue;
    std::string tid = TrimSpaces(id.value());
    if (tid.empty()) continue;
    FieldTable fields;
    for (const pugi::xml_node field : tip.children("FIELD")) {
      const pugi::xml_attribute nameAttribute = field.attribute("name");
      if (!nameAttribute) continue;
      std::string name = TrimSpaces(nameAttribute.value());
      const auto keyword = out.keywords.find(name);
      if (keyword == out.keywords.end()) continue;
      std::string value = field.child_value();
      for (char& c : value) {
        if (c == static_cast<char>(0xED)) c = '<';
      }
      fields[keyword->second] = Field{std::move(name), std::move(value)};
    }
    if (!fields.empty()) (*tips)[std::move(tid)] = std::move(fields);
  }
  out.tips = std::move(tips);
}

template <typename Load>
void RunLoad(benchmark::State& state, Load load) {
  const std::string& path = ConfigPath();
  {
    // One load with the heap counted; the timed loads below are not.
    StartHeapTracking();
    HeapFigures figures{};
    {
      Loaded loaded;
      load(path, loaded);
      figures = StopHeapTracking();
      if (loaded.keywords.size() != 4) state.SkipWithError("load failed");
    }
    state.counters["peak_bytes_per_tip"] =
        static_cast<double>(figures.peak) / kTips;
    state.counters["held_bytes_per_tip"] =
        static_cast<double>(figures.held) / kTips;
  }
  for (auto _ : state) {
    Loaded loaded;
    load(path, loaded);
    benchmark::DoNotOptimize(loaded.keywords.size());
    state.PauseTiming();
    {
      Loaded released = std::move(loaded);  // freeing is not timed
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTips);
  state.counters["tips"] = kTips;
}

void BM_ConfigLoad_Kestnet(benchmark::State& state) {
  RunLoad(state, LoadWithKestnet);
}

void BM_ConfigLoad_KestnetMapsOnly(benchmark::State& state) {
  RunLoad(state, LoadWithKestnetMapsOnly);
}

void BM_ConfigLoad_Pugixml(benchmark::State& state) {
  RunLoad(state, LoadWithPugixml);
}

BENCHMARK(BM_ConfigLoad_Kestnet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigLoad_KestnetMapsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigLoad_Pugixml)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestnet::bench

BENCHMARK_MAIN();
