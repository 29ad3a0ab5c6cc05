// SPDX-License-Identifier: MIT
// The command line's side of the update history: the record of an attempt (built as every
// front end builds it, history/attempt_record), keeping it, and the bench report of a run.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "history/history_file.h"
#include "history/history_record.h"
#include "ports/files.h"
#include "ports/hid.h"
#include "ports/ui_language.h"

namespace vantix::cli {

class ProgressBoard;

/// A record with what is known before an attempt starts: the device as it was chosen, the
/// image (its name, size and hash; nothing of its content) and the front end. `sha256` is the
/// image's hash.
history::Record attemptRecord(const HidInterfaceInfo& device, const std::string& imagePath,
                              std::uint64_t imageSize, const std::string& sha256);

/// Keeps records in the history, from any thread. A record that cannot be kept is told once,
/// as one warning line on standard error; the update goes on.
class HistoryKeeper {
 public:
  HistoryKeeper(UiLanguage& language, history::Location location);
  /// Appends `record` to the history (nothing when it is off). Lines go through `board` when
  /// one is given.
  void keep(const history::Record& record, ProgressBoard* board = nullptr);

 private:
  void warn(const std::string& why, ProgressBoard* board);

  UiLanguage& language_;
  const history::Location location_;
  std::atomic<bool> warned_{false};
};

/// The records of a run as a bench report: JSON (an array) when `path` ends in ".json", CSV
/// otherwise. Returns an empty string or why it could not be written.
std::string writeReportFile(const std::string& path, const std::vector<history::Record>& records);

}  // namespace vantix::cli
