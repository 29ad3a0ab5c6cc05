// Build-time generator of the updater's udev rules: writes them to the file named by its one
// argument, or to standard output without one.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "platform/linux/udev_rules.h"

int main(int argc, char** argv) {
  const std::string text = vantix::udevRulesText();
  if (argc < 2) {
    std::cout << text;
    return std::cout.good() ? 0 : 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
