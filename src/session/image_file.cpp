// SPDX-License-Identifier: MIT
#include "session/image_file.h"

namespace vantix {

bool ImageFile::open(FileSystem& files, const std::string& path) {
  file_ = files.openRead(path);
  return file_ != nullptr;
}

bool ImageFile::seek(std::uint64_t offset) {
  return file_ != nullptr && file_->seek(offset);
}

std::size_t ImageFile::read(std::span<std::uint8_t> buffer) {
  return file_ != nullptr ? file_->read(buffer) : 0;
}

std::uint64_t ImageFile::length() const {
  return file_ != nullptr ? file_->size() : 0;
}

}  // namespace vantix
