// Lookups through the exports against a bare map-of-maps lookup of the same
// 10,000 tips. The exports take no lock: they pay for holding the published
// table (a hazard slot claimed and checked), the hashed lookup and the copy
// into the caller's buffer; the bare lookup is
// std::map<std::string, std::map<uint32_t, Field>>::find twice and a memcpy,
// with a ready std::string key and no table to hold. Tip ids are visited in
// a fixed shuffled order, the same for both.
//
//   build/bench/bin/lookup_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_tips.h"
#include "core/kest_net.h"
#include "kestnet.h"
#include "log/logger.h"
#include "model/flat_tip_table.h"
#include "text/code_pages.h"

namespace kestnet::bench {
namespace {

constexpr int kTips = 10000;

struct LookupFixture {
  TipTable bare = MakeBenchTips(kTips);
  std::shared_ptr<const TipTable> published =
      std::make_shared<const TipTable>(bare);
  // A second table of the same size for the publishing thread to swap in.
  std::shared_ptr<const TipTable> other =
      std::make_shared<const TipTable>(MakeBenchTips(kTips));
  std::vector<std::string> ids = ShuffledBenchTipIds(kTips);
  std::vector<WideString> wideIds;
  KestNet* kestNet = nullptr;

  LookupFixture() {
    for (const std::string& id : ids) wideIds.push_back(AnsiToWide(id.c_str()));
    uint32_t count = 0;
    KestNetGetTidsA(nullptr, &count);  // makes the core object
    kestNet = KestNet::Instance();
    // Nothing here is meant to reach a log file next to the program.
    Logger::Instance()->SetLogPathForTests("/dev/null");
    // The served tips are those of published from here on; a benchmark
    // that publishes others puts them back when it ends.
    kestNet->PublishTips(std::make_unique<const FlatTipTable>(MakeFlat(*published)));
  }
};

LookupFixture& Fixture() {
  static LookupFixture fixture;
  return fixture;
}

// Each thread starts at its own place in the shuffled order.
std::size_t FirstIndex(const benchmark::State& state) {
  return static_cast<std::size_t>(state.thread_index()) * 1237 % kTips;
}

void BM_GetA_Kestnet(benchmark::State& state) {
  LookupFixture& f = Fixture();
  std::size_t i = FirstIndex(state);
  char value[64];
  for (auto _ : state) {
    uint32_t length = sizeof value - 1;
    KestNetGetA(f.ids[i].c_str(), kDateKeyword, value, &length);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
    if (++i == kTips) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetA_BareMapOfMaps(benchmark::State& state) {
  LookupFixture& f = Fixture();
  std::size_t i = FirstIndex(state);
  char value[64];
  for (auto _ : state) {
    uint32_t length = 0;
    const auto tip = f.bare.find(f.ids[i]);
    if (tip != f.bare.end()) {
      const auto field = tip->second.find(kDateKeyword);
      if (field != tip->second.end()) {
        const std::string& text = field->second.value;
        length = static_cast<uint32_t>(text.size());
        std::memcpy(value, text.c_str(), text.size() + 1);
      }
    }
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
    if (++i == kTips) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetW_Kestnet(benchmark::State& state) {
  LookupFixture& f = Fixture();
  std::size_t i = FirstIndex(state);
  KestNetWChar value[64];
  for (auto _ : state) {
    uint32_t length = 63;
    KestNetGetW(f.wideIds[i].c_str(), kDateKeyword, value, &length);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
    if (++i == kTips) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Readers while another thread publishes a new 10,000-tip table in a loop,
// as a synchronisation does at its end, only without pause. The control
// variant has the other thread build the same tables without publishing
// them: the difference between the two is what the switch of tables costs
// the readers (each new table is cold in their caches), the rest is the
// load the building thread puts on the machine.
void RunWhileAnotherThreadBuilds(benchmark::State& state, bool publish) {
  LookupFixture& f = Fixture();
  static std::atomic<bool> stop{false};
  static std::atomic<long> builds{0};
  static std::thread builder;
  if (state.thread_index() == 0) {
    stop = false;
    builds = 0;
    builder = std::thread([&f, publish] {
      for (long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        const std::shared_ptr<const TipTable>& table =
            n % 2 ? f.published : f.other;
        if (publish) {
          f.kestNet->PublishTips(std::make_unique<const FlatTipTable>(MakeFlat(*table)));
        } else {
          FlatTipTable built = MakeFlat(*table);
          benchmark::DoNotOptimize(built.Size());
        }
        builds.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::size_t i = FirstIndex(state);
  char value[64];
  for (auto _ : state) {
    uint32_t length = sizeof value - 1;
    KestNetGetA(f.ids[i].c_str(), kDateKeyword, value, &length);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
    if (++i == kTips) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    stop = true;
    builder.join();
    state.counters["tables_built"] = static_cast<double>(builds.load());
    f.kestNet->PublishTips(std::make_unique<const FlatTipTable>(MakeFlat(*f.published)));
  }
}

void BM_GetA_KestnetWhilePublishing(benchmark::State& state) {
  RunWhileAnotherThreadBuilds(state, true);
}

void BM_GetA_KestnetWhileBuilding(benchmark::State& state) {
  RunWhileAnotherThreadBuilds(state, false);
}

void BM_GetTidsA_Kestnet(benchmark::State& state) {
  LookupFixture& f = Fixture();
  std::vector<char> data(static_cast<std::size_t>(kTips) * KESTNET_TID_SLOT);
  for (auto _ : state) {
    uint32_t count = kTips;
    KestNetGetTidsA(data.data(), &count);
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTips);
}

// The list from the bare map: every key copied into its 50-byte slot.
void BM_GetTids_BareMapOfMaps(benchmark::State& state) {
  LookupFixture& f = Fixture();
  std::vector<char> data(static_cast<std::size_t>(kTips) * KESTNET_TID_SLOT);
  for (auto _ : state) {
    char* slot = data.data();
    for (const auto& tip : f.bare) {
      std::memcpy(slot, tip.first.c_str(), tip.first.size() + 1);
      slot += KESTNET_TID_SLOT;
    }
    benchmark::DoNotOptimize(slot);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTips);
}

// What one publication costs the publishing thread: the frozen copy of a
// 10,000-tip table and the swap.
void BM_PublishTips_Kestnet(benchmark::State& state) {
  LookupFixture& f = Fixture();
  for (auto _ : state) {
    f.kestNet->PublishTips(std::make_unique<const FlatTipTable>(MakeFlat(*f.other)));
  }
  f.kestNet->PublishTips(std::make_unique<const FlatTipTable>(MakeFlat(*f.published)));
  state.SetItemsProcessed(state.iterations() * kTips);
}

// The tip-id lookup alone, of the served table at 30,000 tips: its hash
// index against a binary search over the ids the table keeps sorted, each
// followed by the same field read, in the same shuffled order.
template <typename Find>
void RunFind(benchmark::State& state, Find find) {
  const int tips = static_cast<int>(state.range(0));
  const FlatTipTable table = MakeFlat(MakeBenchTips(tips));
  const std::vector<std::string> ids = ShuffledBenchTipIds(tips);
  std::size_t i = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    const std::size_t index = find(table, ids[i]);
    if (index != FlatTipTable::kNotFound) {
      found += table.Value(index, kTitleKeyword).size();
    }
    if (++i == ids.size()) i = 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}

void BM_FindTip_HashIndex(benchmark::State& state) {
  RunFind(state, [](const FlatTipTable& table, const std::string& tid) {
    return table.Find(tid.c_str());
  });
}

void BM_FindTip_SortedIds(benchmark::State& state) {
  RunFind(state, [](const FlatTipTable& table, const std::string& tid) {
    const std::string_view wanted(tid.c_str(), std::strlen(tid.c_str()));
    std::size_t low = 0;
    std::size_t high = table.Size();
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (table.TipId(middle) < wanted) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low < table.Size() && table.TipId(low) == wanted
               ? low
               : FlatTipTable::kNotFound;
  });
}

BENCHMARK(BM_FindTip_HashIndex)->Arg(30000);
BENCHMARK(BM_FindTip_SortedIds)->Arg(30000);
BENCHMARK(BM_GetA_Kestnet)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetA_BareMapOfMaps)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetW_Kestnet)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetA_KestnetWhilePublishing)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_GetA_KestnetWhileBuilding)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetTidsA_Kestnet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetTids_BareMapOfMaps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PublishTips_Kestnet)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestnet::bench

BENCHMARK_MAIN();
