// SPDX-License-Identifier: MIT
// The main of every test program. Before anything else it creates the file VANTIX_STARTED_MARK
// names, when set: the Windows test launcher (tests/support/wine-run) reads it to tell a
// program that ran from wine failing to start it. Standard output is unbuffered, so what a
// test printed before a crash is not lost in a buffer (under wine, output to a pipe is
// otherwise held until the program exits normally).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* mark = std::getenv("VANTIX_STARTED_MARK"); mark != nullptr && *mark != '\0') {
    if (std::FILE* file = std::fopen(mark, "w")) {
      std::fclose(file);
    }
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
