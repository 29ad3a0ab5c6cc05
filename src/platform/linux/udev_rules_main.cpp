// SPDX-License-Identifier: MIT
// Build-time generator from the device table: the updater's udev rules, written to the file
// named by its one argument (to standard output without one); or, with --metainfo TEMPLATE
// OUT, the AppStream metadata with the devices' modaliases put in.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/linux/udev_rules.h"

namespace {

int writeFile(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--metainfo") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream metainfo;
    metainfo << in.rdbuf();
    if (!in) {
      std::cerr << "cannot read " << argv[2] << "\n";
      return 1;
    }
    return writeFile(argv[3], vantix::withModaliases(metainfo.str()));
  }
  const std::string text = vantix::udevRulesText();
  if (argc < 2) {
    std::cout << text;
    return std::cout.good() ? 0 : 1;
  }
  return writeFile(argv[1], text);
}
