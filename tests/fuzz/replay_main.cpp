// SPDX-License-Identifier: MIT
// Replays a fuzz target's corpus without libFuzzer: every file under the directories (or the
// files) named on the command line is read into a buffer of exactly its size and given to the
// target once. A crash, a sanitizer report or an oracle failure ends the program; the file
// being replayed is named first, so the output tells which input it was.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

std::vector<std::filesystem::path> inputsUnder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_regular_file(root)) {
    files.push_back(root);
  } else if (std::filesystem::is_directory(root)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& path : inputsUnder(argv[i])) {
      std::ifstream in(path, std::ios::binary);
      const std::vector<char> content((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
      if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
      }
      // Exactly the input's size, so a read past its end is one past the allocation.
      const std::size_t size = content.size();
      const auto buffer = std::make_unique<std::uint8_t[]>(size);
      std::copy(content.begin(), content.end(), buffer.get());
      std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), size);
      LLVMFuzzerTestOneInput(buffer.get(), size);
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return replayed == 0 ? 1 : 0;
}
