// SPDX-License-Identifier: MIT
// The figures taken on the real kernel HID stack: vantix-bench-vm (bench/vm_removal_read.cpp)
// run inside the hidvm VM (shared/tools/hidvm/run, found as tests/hidvm/run finds it), one VM
// boot for every repetition. The VM's boot is not part of any figure.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/workspace.h"

namespace vantix::bench {
namespace {

/// One run of a read that sees its device leave.
struct RemovalRead {
  double cpu = 0;   ///< seconds of CPU the reading thread used
  double wall = 0;  ///< seconds the two reads took
};

/// The VM tool: $VANTIX_HIDVM_RUN, or shared/tools/hidvm/run in the first of the source
/// tree's parent folders that has one; empty when there is none.
std::string vmTool(const std::string& sourceDir) {
  if (const char* named = std::getenv("VANTIX_HIDVM_RUN"); named != nullptr && *named != '\0') {
    return named;
  }
  std::error_code error;
  for (std::filesystem::path dir = std::filesystem::path(sourceDir).parent_path(); !dir.empty();
       dir = dir.parent_path()) {
    const std::filesystem::path tool = dir / "shared/tools/hidvm/run";
    if (std::filesystem::exists(tool, error)) {
      return tool.string();
    }
    if (dir == dir.root_path()) {
      break;
    }
  }
  return {};
}

/// Runs `command` through the shell; its standard output, and whether it exited 0.
bool runShell(const std::string& command, std::string& output) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return false;
  }
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    output += buffer;
  }
  const int status = ::pclose(pipe);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string quoted(const std::string& word) {
  std::string text = "'";
  for (const char c : word) {
    text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return text + "'";
}

/// Every repetition's run, taken in one VM boot at the first repetition; nothing, with
/// `failure` saying why, when the VM could not take them.
const std::vector<RemovalRead>& removalReads(const std::string& tool, const std::string& helper,
                                             std::string& failure) {
  static std::optional<std::vector<RemovalRead>> runs;
  static std::string why;
  if (!runs) {
    runs.emplace();
    std::string output;
    // The one-time set-up (qemu, the guest kernel) first, so that its failure is told apart.
    if (!runShell(quoted(tool) + " --setup >&2", output)) {
      why = "the VM could not be set up";
    } else if (!runShell(quoted(tool) + " --timeout 600 -- " + quoted(helper) + " removal-read " +
                             std::to_string(repetitions()),
                         output)) {
      why = "the VM run failed (see its lines above)";
    }
    std::size_t start = 0;
    while (why.empty() && start < output.size()) {
      const std::size_t end = output.find('\n', start);
      const std::string line = output.substr(start, end - start);
      long long cpuNs = 0;
      long long wallNs = 0;
      if (std::sscanf(line.c_str(), "removal-read %lld %lld", &cpuNs, &wallNs) == 2) {
        runs->push_back({static_cast<double>(cpuNs) * 1e-9, static_cast<double>(wallNs) * 1e-9});
      }
      start = end == std::string::npos ? output.size() : end + 1;
    }
    if (why.empty() && runs->size() != static_cast<std::size_t>(repetitions())) {
      why = "the VM gave " + std::to_string(runs->size()) + " runs";
    }
  }
  failure = why;
  return *runs;
}

}  // namespace

void registerVmBenchmarks(const std::string& helper, const std::string& sourceDir) {
  const std::string tool = vmTool(sourceDir);
  if (helper.empty() || tool.empty()) {
    return;
  }
  repeated(benchmark::RegisterBenchmark(
               "vm/removal_read",
               [tool, helper](benchmark::State& state) {
                 static std::size_t next = 0;
                 std::string failure;
                 const std::vector<RemovalRead>& runs = removalReads(tool, helper, failure);
                 for (auto _ : state) {
                   if (!failure.empty() || next >= runs.size()) {
                     state.SkipWithError(failure.empty() ? "no run left" : failure.c_str());
                     break;
                   }
                   const RemovalRead& run = runs[next++];
                   state.SetIterationTime(run.wall);
                   state.counters["cpu_s"] = run.cpu;
                 }
               }),
           repetitions())
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace vantix::bench
