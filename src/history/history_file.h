// SPDX-License-Identifier: MIT
// The history's file: where it lives, appending one record, and reading it back.
//
// Every record is appended with a single write to a file opened for appending, then flushed to
// the disk, so records of several processes writing at once never interleave and a crash loses
// at most the record being written. Nothing here ever stops an update: a failure is returned
// as one line of text for the caller's warning.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/history_record.h"

namespace vantix::history {

/// Where the history is kept, and whether updates are to add to it.
struct Location {
  bool enabled = true;  ///< false: updates keep no record (the file is still read)
  std::string path;     ///< UTF-8; empty when no place could be found (see `problem`)
  std::string problem;  ///< why there is no path, for the warning
  bool named = false;   ///< VANTIX_HISTORY_FILE named the file
};

/// The history's place; updates keep no record with `disabled` (--no-history) or
/// VANTIX_HISTORY=off; the file VANTIX_HISTORY_FILE names; else history.jsonl in the user's state
/// folder
/// ($XDG_STATE_HOME/vantix-update, by default ~/.local/state/vantix-update; on Windows
/// %LOCALAPPDATA%\Vantix Update).
Location historyLocation(bool disabled);

/// Appends `record` as one line to the file at `path`, creating its folder when needed.
/// Returns an empty string, or why the record could not be kept.
std::string appendRecord(const std::string& path, const Record& record);

/// Writes `text` to `path` at once (the bench report), replacing what was there. Returns an
/// empty string, or why it could not be written.
std::string writeWholeFile(const std::string& path, const std::string& text);

/// A reading of the history, line by line, without holding more than a line at a time.
class Reader {
 public:
  enum class Opened { Yes, Missing, Unreadable };
  explicit Reader(const std::string& path);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Opened opened() const { return opened_; }
  /// The system's reason when the file is there but cannot be read.
  const std::string& problem() const { return problem_; }

  /// Calls `each` with every readable record in file order and the offset its line starts
  /// at. Lines that hold no record are counted in skipped().
  void forEach(const std::function<void(Record&&, std::uint64_t offset)>& each);
  /// Calls `each` with every readable record from the last line of the file back to the
  /// first, until it returns false. Reads large blocks from the end: a long history costs one
  /// reading and a block of memory.
  void forEachNewestFirst(const std::function<bool(Record&&)>& each);
  std::size_t skipped() const { return skipped_; }

 private:
  std::FILE* file_ = nullptr;
  Opened opened_ = Opened::Missing;
  std::string problem_;
  std::size_t skipped_ = 0;
  std::vector<char> buffer_;
};

}  // namespace vantix::history
