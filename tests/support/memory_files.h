// SPDX-License-Identifier: MIT
// Image files held in memory, for tests and emulated runs.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/files.h"

namespace vantix::test {

class MemoryFileSystem final : public FileSystem {
 public:
  void add(const std::string& path, std::vector<std::uint8_t> bytes);
  void remove(const std::string& path);
  /// What currentDirectory() answers; nothing stands for a directory that cannot be told.
  void setCurrentDirectory(std::optional<std::string> directory);
  /// How many times `path` was opened.
  int openCount(const std::string& path) const;
  /// Files opened and not yet closed.
  int openFiles() const;

  std::unique_ptr<ReadOnlyFile> openRead(const std::string& path) override;
  std::optional<std::string> currentDirectory() override;

 private:
  friend class MemoryFile;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::uint8_t>> files_;
  std::map<std::string, int> opens_;
  int openNow_ = 0;
  std::optional<std::string> currentDirectory_ = std::string("/images");
};

}  // namespace vantix::test
