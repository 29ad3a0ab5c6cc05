// SPDX-License-Identifier: MIT
// Image files on the machine's file system.
#pragma once

#include "ports/files.h"

namespace vantix {

class StdFileSystem final : public FileSystem {
 public:
  std::unique_ptr<ReadOnlyFile> openRead(const std::string& path) override;
  /// The current directory; nothing when it does not fit the 256 characters the file dialog
  /// is given (the dialog then starts in its own default).
  std::optional<std::string> currentDirectory() override;
};

}  // namespace vantix
