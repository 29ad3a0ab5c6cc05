// SPDX-License-Identifier: MIT
// Runs a program as a child process for the process-level tests: fork and exec on Linux,
// CreateProcessW on Windows.
#pragma once

#include <string>
#include <vector>

namespace vantix::test {

struct ProgramRun {
  int exitCode = -1;  ///< -1 when the program did not start or did not end by itself
  std::string out;    ///< standard output; line ends as "\n" on every platform
  std::string err;    ///< standard error, the same
};

/// Runs `program` with `args` (UTF-8), feeds `input` to its standard input and closes it,
/// and adds `env` ("NAME=VALUE", replacing a variable of that name) to its environment.
/// Returns once the program has ended and both its outputs are closed.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = "", const std::vector<std::string>& env = {});

/// `relative` taken from the folder of the running test program (UTF-8).
std::string besideThisProgram(const std::string& relative);

}  // namespace vantix::test
