// Configuration load through the library: what building the core object
// does with a kest.xml of 10,000 and of 100,000 tips (KestNet::LoadConfig:
// the file into a tree of HOST and KEYWORDS, and TIPS read from the file's
// text straight into the served table), against pugixml (in-place parse,
// minimal flags) filling the same table by the same rules, and beside the
// same load through the whole tree. Time, and the heap per tip and against
// the file's size (peak and held after the load); the heap counts every
// block of the process, file buffer included, during one load. The loads
// repeat in one process, on memory already in use: a fresh process's
// figures are load_process's.
//
//   build/bench/bin/config_load_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "bench/alloc_counter.h"
#include "bench/bench_tips.h"
#include "bench/config_loads.h"

namespace kestnet::bench {
namespace {

// The files live in a folder of their own under the temp folder for the
// whole run.
struct ConfigFiles {
  std::filesystem::path folder;
  std::map<int, std::string> paths;
  ConfigFiles() {
    std::random_device seed;
    folder = std::filesystem::temp_directory_path() /
             ("kestnet-bench-" + std::to_string(seed()));
    std::filesystem::create_directory(folder);
  }
  ~ConfigFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  const std::string& Of(int tips) {
    std::string& path = paths[tips];
    if (path.empty()) {
      path = (folder / ("kest-" + std::to_string(tips) + ".xml")).string();
      std::ofstream(path, std::ios::binary)
          << MakeBenchKestXml(tips, "http://127.0.0.1:8080", "1001");
    }
    return path;
  }
};

const std::string& ConfigPath(int tips) {
  static ConfigFiles files;
  return files.Of(tips);
}

void LoadThroughTree(const std::string& path, Loaded& out) {
  LoadWithKestnet(path, out, KestConfig::Access::Read);
}

template <typename Load>
void RunLoad(benchmark::State& state, Load load) {
  const int tips = static_cast<int>(state.range(0));
  const std::string& path = ConfigPath(tips);
  const double fileBytes =
      static_cast<double>(std::filesystem::file_size(path));
  {
    // One load with the heap counted; the timed loads below are not.
    StartHeapTracking();
    HeapFigures figures{};
    {
      Loaded loaded;
      load(path, loaded);
      figures = StopHeapTracking();
      if (loaded.keywords.size() != 4 || loaded.served == nullptr ||
          loaded.served->Size() != static_cast<std::size_t>(tips)) {
        state.SkipWithError("load failed");
      }
    }
    state.counters["peak_bytes_per_tip"] =
        static_cast<double>(figures.peak) / tips;
    state.counters["held_bytes_per_tip"] =
        static_cast<double>(figures.held) / tips;
    state.counters["peak_vs_file"] =
        static_cast<double>(figures.peak) / fileBytes;
    state.counters["held_vs_file"] =
        static_cast<double>(figures.held) / fileBytes;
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
  state.SetItemsProcessed(state.iterations() * tips);
  state.counters["tips"] = tips;
}

void BM_ConfigLoad_Kestnet(benchmark::State& state) {
  RunLoad(state, [](const std::string& path, Loaded& out) {
    LoadWithKestnet(path, out);
  });
}

void BM_ConfigLoad_KestnetTree(benchmark::State& state) {
  RunLoad(state, LoadThroughTree);
}

void BM_ConfigLoad_Pugixml(benchmark::State& state) {
  RunLoad(state, LoadWithPugixml);
}

BENCHMARK(BM_ConfigLoad_Kestnet)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigLoad_KestnetTree)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigLoad_Pugixml)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestnet::bench

BENCHMARK_MAIN();
