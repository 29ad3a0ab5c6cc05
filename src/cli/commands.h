// SPDX-License-Identifier: MIT
// The subcommands of vantix-update-cli, one file each.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "ports/debug_output.h"
#include "ports/ui_language.h"

namespace vantix {
class FileSystem;
}  // namespace vantix

namespace vantix::cli {

class Machine;

/// Exit codes: scripts rely on them.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitCancelled = 3,
  kExitNoDevice = 4,
  kExitTimedOut = 5,
};

struct GlobalOptions {
  std::string lang;  ///< "en", "zh" or empty for the locale's
  bool verbose = false;
  std::string emulate;  ///< an emulated device model, or empty for the machine's devices
};

int runList(Machine& machine, bool json);
int runInfo(const std::string& imagePath, bool json);
/// `info` on a file of `files`, printing to `out` and `err`.
int runInfo(FileSystem& files, const std::string& imagePath, bool json, std::FILE* out,
            std::FILE* err);
int runUpdate(Machine& machine, UiLanguage& language, DebugOutput& debug,
              const std::string& imagePath, bool assumeYes, int timeoutSeconds);

}  // namespace vantix::cli
