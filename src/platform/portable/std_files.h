// SPDX-License-Identifier: MIT
// Image files on the machine's file system. Paths are UTF-8 on every platform (wide names on
// Windows), and offsets are 64-bit.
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
