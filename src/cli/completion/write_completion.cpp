// SPDX-License-Identifier: MIT
// Writes a shell completion of vantix-update-cli from its template: the models of the emulated
// catalogue, in its order and separated by spaces, where the template says @EMULATED_MODELS@.
// Run by the build, so the completions offer every model `--emulate` takes.
//   vantix-write-completion TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "sim/emulated_models.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TEMPLATE OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 1;
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string models;
  for (const std::string& name : vantix::sim::emulatedModelNames()) {
    models += (models.empty() ? "" : " ") + name;
  }
  const std::string mark = "@EMULATED_MODELS@";
  for (std::size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at + models.size())) {
    text.replace(at, mark.size(), models);
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  return out.good() ? 0 : 1;
}
