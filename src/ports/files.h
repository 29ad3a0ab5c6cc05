// SPDX-License-Identifier: MIT
// Read-only access to image files and the process's current directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vantix {

class ReadOnlyFile {
 public:
  virtual ~ReadOnlyFile() = default;
  /// Moves to `offset` from the start of the file; false when that is not possible.
  virtual bool seek(std::uint64_t offset) = 0;
  /// Reads up to `buffer.size()` bytes at the current position; returns the count read
  /// (0 at the end of the file).
  virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
  /// Length of the file in bytes.
  virtual std::uint64_t size() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  /// Opens `path` for reading; nullptr when it cannot be opened.
  virtual std::unique_ptr<ReadOnlyFile> openRead(const std::string& path) = 0;
  /// The process's current directory, or nothing when it cannot be told.
  virtual std::optional<std::string> currentDirectory() = 0;
};

}  // namespace vantix
