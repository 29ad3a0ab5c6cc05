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

/// Exit codes: scripts rely on them. No run ends with any other.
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
  std::string emulate;  ///< emulated device models, comma-separated, or empty for the machine's
  std::string record;   ///< --record: where every report to and from the devices is written
};

struct UpdateOptions {
  std::string imagePath;        ///< IMAGE, or empty with --images
  std::string imagesDir;        ///< --images: each device gets the best image of this folder
  bool assumeYes = false;       ///< --yes: confirm without asking
  bool allowOlder = false;      ///< with --yes: an older image, or a device of unknown version
  bool allowReinstall = false;  ///< with --yes: the version the device has already
  int timeoutSeconds = 120;     ///< before the transfer and the question; then, without progress
  std::string device;           ///< --device: path, USB port path or vendor:product
  bool all = false;             ///< --all: every connected device the image is for, at once
  bool wait = false;   ///< --wait (with --all): then each device as it is plugged in, until Ctrl-C
  std::string report;  ///< --report: the run's records as CSV, or JSON for *.json
  bool noHistory = false;  ///< --no-history: keep no record of the attempt
  /// --json: one JSON object per device on standard output (with --all, one object holding
  /// them); the lines meant for people go to standard error.
  bool json = false;
};

struct HistoryOptions {
  bool json = false;
  bool csv = false;
  std::string device;  ///< --device: path, USB port path or vendor:product
  std::string since;   ///< --since: a UTC date (and time), or empty
  int limit = 0;       ///< --limit: the newest this many, or 0 for all
};

int runList(Machine& machine, UiLanguage& language, bool json);
int runInfo(UiLanguage& language, const std::string& imagePath, bool json);
/// `info` on a file of `files`, printing to `out` and `err`.
int runInfo(FileSystem& files, const std::string& imagePath, bool json, std::FILE* out,
            std::FILE* err);
int runInfo(FileSystem& files, UiLanguage& language, const std::string& imagePath, bool json,
            std::FILE* out, std::FILE* err);
/// `info IMAGE --device ID`: as `info`, and whether the image fits the device `deviceId` names
/// on `machine` (exit 1 when it does not, 4 with no such device).
int runInfo(Machine& machine, UiLanguage& language, const std::string& imagePath,
            const std::string& deviceId, bool json);
/// `history`: the update attempts kept, newest first.
int runHistory(UiLanguage& language, const HistoryOptions& options, std::FILE* out, std::FILE* err);
int runUpdate(Machine& machine, UiLanguage& language, DebugOutput& debug,
              const UpdateOptions& options);

/// Tells on standard error that no device was found, with what to do when one is there that
/// this user may not open.
void reportNoDevice(Machine& machine, UiLanguage& language);

}  // namespace vantix::cli
