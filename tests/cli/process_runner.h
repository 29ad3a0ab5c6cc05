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

#ifndef _WIN32
/// A program running as a child, for tests that interrupt it: its outputs are read as they
/// come, and it can be sent signals. Its standard input stays open (and empty) until it ends.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  /// Reads the outputs until standard error (or standard output) holds `text`, or the
  /// program has ended, or a minute has passed; returns whether the text came.
  bool waitForErr(const std::string& text);
  bool waitForOut(const std::string& text);
  /// Writes `input` to the program's standard input.
  void send(const std::string& input);
  void signal(int number);
  /// Waits for the end of the program and reads the rest of its outputs.
  ProgramRun finish();

 private:
  enum class Read { Data, Idle, Closed };
  bool waitFor(const std::string& text, const std::string& in);
  /// Reads what comes within `timeoutMs`.
  Read readSome(int timeoutMs);

  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  ProgramRun run_;
};
#endif

/// `relative` taken from the folder of the running test program (UTF-8).
std::string besideThisProgram(const std::string& relative);

}  // namespace vantix::test
