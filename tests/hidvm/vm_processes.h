// SPDX-License-Identifier: MIT
// What the tests in the hidvm VM run as processes of their own: a started program with pipes
// to it, and one emulated device served through uhid by uhid_device_host. Every wait has a
// bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantix::vmtest {

using Bytes = std::vector<std::uint8_t>;
using Steady = std::chrono::steady_clock;

/// The longest a device may take to appear: the VM is emulated and slow.
inline constexpr std::chrono::seconds kNodeWait{15};

/// A started program with pipes to its standard input, output and error.
class Child {
 public:
  /// `asUser`: the user (and group) the program runs as.
  Child(const std::string& program, const std::vector<std::string>& args,
        std::optional<uid_t> asUser = std::nullopt);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  /// Kills the program if it still runs.
  ~Child();

  /// Writes `text` to the program's input; false when it could not be written whole.
  bool send(const std::string& text);
  void closeInput();

  /// Reads output and error until both end or `deadline`; false when the deadline came first.
  bool drain(Steady::time_point deadline);

  /// Reads output and error until the program has ended, then what is left in the pipes,
  /// within `deadline`; false when the deadline came first. For a program that leaves a
  /// process behind holding its pipes (a wine program may start wine's desktop process).
  bool drainUntilExit(Steady::time_point deadline);

  /// Reads output until it holds a whole line that starts with `prefix` after `from`, or
  /// `deadline`; that line, without its line break.
  std::optional<std::string> waitForLine(const std::string& prefix, std::size_t& from,
                                         Steady::time_point deadline);

  /// Whether the program has not ended yet.
  bool running();

  /// The exit status once the program has ended, within `bound`; -1 when it did not end
  /// normally or in time.
  int wait(std::chrono::milliseconds bound);

  /// Ends the program with `signal` and waits for it (bounded).
  void stop(int signal);

  std::string output;
  std::string errors;

 private:
  /// Waits for output or error, then reads what came; false at the deadline.
  bool readSome(Steady::time_point deadline);

  pid_t pid_ = -1;
  int exitCode_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

/// What a finished program said.
struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

/// Closes the program's input, waits for it to end within `bound` and gives what it said;
/// a program that does not end in time fails the test. `untilExit`: the program's end ends the
/// wait, even when another process still holds its output (Child::drainUntilExit).
ProgramRun finishProgram(Child& child, std::chrono::seconds bound, bool untilExit = false);

/// One emulated device served through uhid by uhid_device_host, until `finish`.
class DeviceHost {
 public:
  /// `options`: more of the host's options (--log, --tell-after, --leave-after, --serial).
  DeviceHost(const std::string& model, std::optional<std::uint8_t> reportId,
             const std::filesystem::path& readback, const std::vector<std::string>& options = {});

  /// The node at which the device is reachable under `ids` ("vvvv:pppp"), once it is.
  std::optional<std::string> waitForNode(const std::string& ids);

  /// Whether the host said `line` (in full) within `bound`, after what was waited for before.
  bool waitForLine(const std::string& line, std::chrono::seconds bound);

  /// Everything the host has said on standard output so far.
  const std::string& said() const { return child_.output; }

  /// Ends the host (by closing its input) and gives what the device holds of its image.
  Bytes finish();

 private:
  std::filesystem::path readback_;
  Child child_;
  std::size_t seen_ = 0;
};

bool startsWith(const Bytes& bytes, const Bytes& prefix);

/// Where two byte strings first differ, for a failure message.
std::string firstDifference(const Bytes& actual, const Bytes& expected);

/// The last lines of a program's output, for a failure message (a verbose update says a lot).
std::string lastLines(const std::string& text, std::size_t count = 30);

/// The output reports in a device host's log (--log), one per line, as bytes.
std::vector<Bytes> loggedReports(const std::filesystem::path& log);

}  // namespace vantix::vmtest
