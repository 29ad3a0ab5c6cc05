// SPDX-License-Identifier: MIT
#include "bench/workspace.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim/image_builder.h"
#include "sim/rom_image_builder.h"

namespace vantix::bench {
namespace {

// Keeps the benchmarks' image files in one temporary directory, builds the images and sets how the
// runs are repeated. The directory is made when its path is first asked for and goes when the
// static object is destroyed at exit.
struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantix-bench-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable string; on failure
    // the path stays empty.
    if (mkdtemp(pattern.data()) != nullptr) {
      path = pattern;
    }
  }
  ~Scratch() {
    std::error_code error;
    if (!path.empty()) {
      // The error code overload keeps a failed removal from throwing out of the destructor.
      std::filesystem::remove_all(path, error);
    }
  }
  std::string path;
};

double minimum(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

double maximum(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

}  // namespace

const std::string& scratchDirectory() {
  static const Scratch scratch;
  return scratch.path;
}

std::string writeScratchFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = (std::filesystem::path(scratchDirectory()) / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream closes as the function returns, so the caller finds the file written out.
  return path;
}

std::vector<std::uint8_t> romBenchImage() {
  return sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 255));
}

std::vector<std::uint8_t> jlBenchImage() {
  sim::JlImageRecipe recipe;
  recipe.pid = 0x3013;
  recipe.eraseAddress = 0x08014000;
  recipe.payload = sim::patternPayload(256 * 1024);
  return sim::buildJlImage(recipe);
}

int& repetitions() {
  static int reps = 9;
  return reps;
}

benchmark::internal::Benchmark* spread(benchmark::internal::Benchmark* b, int reps) {
  return b->Repetitions(reps)->ComputeStatistics("min", minimum)->ComputeStatistics("max", maximum);
}

benchmark::internal::Benchmark* repeated(benchmark::internal::Benchmark* b, int reps) {
  // With the iteration count fixed at 1, the library does not repeat the run to fill its minimum
  // time.
  return spread(b->Iterations(1), reps);
}

}  // namespace vantix::bench
