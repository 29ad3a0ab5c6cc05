// SPDX-License-Identifier: MIT
// Image files on the machine's file system. Paths are UTF-8 on every platform (wide names on
// Windows), and offsets are 64-bit.
#pragma once

#include <optional>
#include <string>

#include "ports/files.h"

namespace vantix {

class StdFileSystem final : public FileSystem {
 public:
  StdFileSystem() = default;
  /// A file system whose file dialog starts in `startFolder` (UTF-8) rather than the current
  /// directory (the demos start it where their sample image is).
  explicit StdFileSystem(std::string startFolder) : startFolder_(std::move(startFolder)) {}

  std::unique_ptr<ReadOnlyFile> openRead(const std::string& path) override;
  /// The start folder when one was given; else the current directory, or nothing when it does
  /// not fit the 256 characters the file dialog is given (the dialog then starts in its own
  /// default).
  std::optional<std::string> currentDirectory() override;

 private:
  std::optional<std::string> startFolder_;
};

}  // namespace vantix
