// Logging: records per second of LogLine, which formats a record into the
// process's 512 KiB buffer and writes the buffer to the log file whenever it
// is full, against spdlog's basic file logger writing the same bytes (the
// same timestamp layout, "[kestnet] ", the message and CR LF), and fwrite of
// the finished bytes as the floor. All three end in a file in the temp
// folder, a fresh one for each run.
//
//   build/bench/bin/log_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "log/log_line.h"
#include "log/logger.h"

namespace kestnet::bench {
namespace {

constexpr const char kMethod[] = "KestNet::SynchronizationFromServer";
constexpr const char kPid[] = "1001";
constexpr const char kTid[] = "100057";
// What one record of the bench looks like in the file, timestamp aside.
constexpr const char kRecord[] =
    "2024-05-01 09:04:05:012[kestnet] KestNet::SynchronizationFromServer: "
    "can't get fields! pid=1001, tid=100057\r\n";

// A log file of its own for one run, removed with its folder afterwards.
class LogFile {
 public:
  LogFile() {
    std::random_device seed;
    folder_ = std::filesystem::temp_directory_path() /
              ("kestnet-bench-" + std::to_string(seed()));
    std::filesystem::create_directory(folder_);
    path_ = (folder_ / "kestnet.log").string();
  }
  ~LogFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::uintmax_t Size() const {
    std::error_code ignored;
    return std::filesystem::file_size(path_, ignored);
  }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

void Report(benchmark::State& state, const LogFile& file) {
  state.SetItemsProcessed(state.iterations());
  state.counters["file_bytes_per_record"] =
      state.iterations() > 0
          ? static_cast<double>(file.Size()) / state.iterations()
          : 0.0;
}

void BM_Log_Kestnet(benchmark::State& state) {
  LogFile file;
  Logger* logger = Logger::Instance();
  logger->ClearForTests();
  logger->SetLogPathForTests(file.Path());
  for (auto _ : state) {
    LogLine(kMethod, "can't get fields! pid=%s, tid=%s", kPid, kTid);
  }
  logger->Flush();
  Report(state, file);
}

void BM_Log_Spdlog(benchmark::State& state) {
  LogFile file;
  {
    auto logger = spdlog::basic_logger_mt("bench", file.Path(), true);
    // The record layout of kestnet.log: local time with milliseconds after
    // a colon, "[kestnet] ", the message and CR LF.
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%d %H:%M:%S:%e[kestnet] %v", spdlog::pattern_time_type::local,
        "\r\n"));
    for (auto _ : state) {
      logger->info("{}: can't get fields! pid={}, tid={}", kMethod, kPid, kTid);
    }
    logger->flush();
    spdlog::drop("bench");
  }
  Report(state, file);
}

void BM_Log_FwriteFloor(benchmark::State& state) {
  LogFile file;
  std::FILE* out = std::fopen(file.Path().c_str(), "wb");
  if (out == nullptr) {
    state.SkipWithError("cannot open the log file");
    return;
  }
  for (auto _ : state) {
    std::fwrite(kRecord, 1, sizeof kRecord - 1, out);
  }
  std::fclose(out);
  Report(state, file);
}

BENCHMARK(BM_Log_Kestnet);
BENCHMARK(BM_Log_Spdlog);
BENCHMARK(BM_Log_FwriteFloor);

}  // namespace
}  // namespace kestnet::bench

BENCHMARK_MAIN();
