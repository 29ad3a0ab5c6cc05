// SPDX-License-Identifier: MIT
// A read-only image file object: opened on a path, read by absolute seeks and short reads,
// closed by whoever goes on with it. Failures show in results, never as exceptions.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ports/files.h"

namespace vantix {

class ImageFile {
 public:
  /// Opens `path` read-only, closing whatever was open before. False when it cannot be opened.
  bool open(FileSystem& files, const std::string& path);
  bool isOpen() const { return file_ != nullptr; }
  /// Moves to `offset` from the start; false when closed or not possible.
  bool seek(std::uint64_t offset);
  /// Reads up to `buffer.size()` bytes; the count read, 0 at the end or when closed.
  std::size_t read(std::span<std::uint8_t> buffer);
  /// Length in bytes, 0 when closed.
  std::uint64_t length() const;
  void close() { file_.reset(); }

 private:
  std::unique_ptr<ReadOnlyFile> file_;
};

}  // namespace vantix
