// SPDX-License-Identifier: MIT
// What the updater asks of the system about the user's files, one implementation per platform
// (platform/linux, platform/windows): an environment variable's value, the folder the user's
// programs keep their state in, a write that lands whole, and the length of an open file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace vantix::platform {

/// The value of the environment variable `name` in UTF-8; empty when it is not set.
std::string environmentText(const char* name);

/// The updater's own folder among the user's state: $XDG_STATE_HOME/vantix-update (by default
/// ~/.local/state/vantix-update) on Linux, %LOCALAPPDATA%\Vantix Update on Windows.
struct StateFolder {
  std::filesystem::path path;  ///< empty when there is none (see `problem`)
  std::string problem;         ///< why there is none
};
StateFolder userStateFolder();

/// Writes `bytes` to `file` with one call: `append` adds them at the file's end whole (writers
/// of other processes take turns; the wait for a turn is bounded), otherwise the file is
/// replaced; either way they are on the disk when it returns. Returns an empty string, or why
/// not, after `shownPath` ("PATH: reason").
std::string writeFileOnce(const std::filesystem::path& file, const std::string& shownPath,
                          const std::string& bytes, bool append);

/// The length of the open `file`; negative when it cannot be told.
std::int64_t openFileLength(std::FILE* file);

}  // namespace vantix::platform
