// SPDX-License-Identifier: MIT
#include "support/temporary_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace vantix::test {

std::FILE* temporaryStream() {
#ifdef _WIN32
  // In the user's temporary folder, under a name of this process's own; the C runtime's "D"
  // removes the file when it is closed.
  static std::atomic<unsigned> count{0};
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("vantix-test-" + std::to_string(::_getpid()) + "-" + std::to_string(count++) + ".tmp");
  std::FILE* stream = ::_wfopen(path.c_str(), L"w+bD");
#else
  std::FILE* stream = std::tmpfile();
#endif
  if (stream == nullptr) {
    ADD_FAILURE() << "no temporary file";
    std::abort();
  }
  return stream;
}

}  // namespace vantix::test
