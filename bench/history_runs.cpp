// SPDX-License-Identifier: MIT
// The update history: what appending one record adds to an update (the single write in append
// mode and the flush to the disk), and a history of 100 000 records for the command line's
// `history` to read (process_runs.cpp starts it).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/workspace.h"
#include "history/history_file.h"
#include "history/history_record.h"

namespace vantix::bench {
namespace {

/// A record as long as a real one, its fields varied with `number`.
history::Record benchRecord(int number) {
  history::Record record;
  record.startedAt =
      history::utcTimestamp(std::chrono::system_clock::time_point{} +
                            std::chrono::hours(24 * 365 * 56) + std::chrono::minutes(number));
  record.endedAt = record.startedAt;
  record.durationMs = 41884;
  record.frontEnd = number % 3 == 0 ? "window" : "cli";
  record.productLine = "3209";
  record.vendor = "1209";
  record.product = "3209";
  record.portPath = "1-2." + std::to_string(number % 8);
  record.path = "/dev/hidraw" + std::to_string(number % 8);
  record.kind = "rom_controller";
  record.versionBefore = "1.10";
  record.imageFile = "controller-firmware-1.12.dat";
  record.imageSize = 130560;
  record.imageSha256 = std::string(64, 'c');
  record.imageVersion = "1.12";
  record.outcome = number % 10 == 0 ? "failed" : "succeeded";
  record.reason = number % 10 == 0 ? "device_silent" : "none";
  record.message = "Vantix Update v2.12: Firmware upgraded!";
  record.programVersion = "2.12.0";
  return record;
}

void appendOne(benchmark::State& state) {
  const std::string file = scratchDirectory() + "/append-history.jsonl";
  std::filesystem::remove(file);
  const history::Record record = benchRecord(1);
  for (auto _ : state) {
    const std::string problem = history::appendRecord(file, record);
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
  }
}

}  // namespace

const std::string& historyBenchFile() {
  static const std::string path = [] {
    const std::string file = scratchDirectory() + "/history-100000.jsonl";
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 100000; ++i) {
      out << history::toJson(benchRecord(i)) << '\n';
    }
    return file;
  }();
  return path;
}

void registerHistoryBenchmarks() {
  spread(benchmark::RegisterBenchmark("history/append", appendOne), repetitions())
      ->MinTime(0.05)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace vantix::bench
