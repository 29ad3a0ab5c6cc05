// SPDX-License-Identifier: MIT
// What the benchmarks share: a scratch directory for image files, the image files themselves,
// the registration style (one run per repetition, median with min and max) and the figures'
// table rows.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantix::bench {

/// A directory of this process's own for image files; removed at exit.
const std::string& scratchDirectory();

/// Writes `bytes` to `name` in the scratch directory; its full path.
std::string writeScratchFile(const std::string& name, const std::vector<std::uint8_t>& bytes);

/// The ROM image of the benchmarks: 255 blocks of 512 bytes.
std::vector<std::uint8_t> romBenchImage();
/// The 28-byte-header image of the benchmarks: 256 KiB of payload, for a jl kind-1 product,
/// erased and written from 0x08014000.
std::vector<std::uint8_t> jlBenchImage();

/// How many times each whole run is repeated; `--reps=N` on the command line sets it.
int& repetitions();

/// `reps` repetitions, each reported, with the median, min and max over them.
benchmark::internal::Benchmark* spread(benchmark::internal::Benchmark* b, int reps);
/// One run per repetition, with the median, min and max over the repetitions.
benchmark::internal::Benchmark* repeated(benchmark::internal::Benchmark* b, int reps);

/// A history of 100 000 records in the scratch directory, written once; its path.
const std::string& historyBenchFile();

void registerUpdateBenchmarks();
void registerHistoryBenchmarks();
void registerDiscoveryBenchmarks();
/// `cli`, `demo` and `window` (vantix-update): the programs to start; empty when not built.
void registerProcessBenchmarks(const std::string& cli, const std::string& demo,
                               const std::string& window);

/// `helper`: vantix-bench-vm, run inside the hidvm VM that the source tree `sourceDir` finds
/// (as tests/hidvm/run does); nothing is registered when either is missing.
void registerVmBenchmarks(const std::string& helper, const std::string& sourceDir);

/// `vantix-bench --launch [--env=NAME=VALUE]... [--settle-ms=N --watch-ms=N] -- PROGRAM
/// ARGS...`: runs PROGRAM with its standard streams on /dev/null and prints its exit status,
/// wall time in nanoseconds, peak resident set in kB, and, when watched (after N ms of
/// start-up, for the watch time, after which it is ended), its context switches and the time
/// watched in nanoseconds.
int launchMain(int argc, char** argv);

}  // namespace vantix::bench
