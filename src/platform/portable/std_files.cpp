// SPDX-License-Identifier: MIT
#include "platform/portable/std_files.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/portable/binary_file.h"
#include "platform/portable/utf8_path.h"

namespace vantix {
namespace {

// Opens regular files for reading and hands each out as an object that owns its C stream and
// closes it on destruction. openRead creates that object only after the open succeeded, so its
// stream is never null. Seek and read share one stream position, so reading at an offset takes a
// seek first. The size is measured once, before opening, and does not follow later changes to the
// file.
class StdFile final : public ReadOnlyFile {
 public:
  StdFile(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  ~StdFile() override { std::fclose(file_); }
  StdFile(const StdFile&) = delete;
  StdFile& operator=(const StdFile&) = delete;

  bool seek(std::uint64_t offset) override { return seekTo(file_, offset); }
  std::size_t read(std::span<std::uint8_t> buffer) override {
    // A count below the buffer's size means the end of the file or a read error; the caller is not
    // told which.
    return std::fread(buffer.data(), 1, buffer.size(), file_);
  }
  std::uint64_t size() const override { return size_; }

 private:
  std::FILE* file_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<ReadOnlyFile> StdFileSystem::openRead(const std::string& path) {
  const std::filesystem::path file = pathFromUtf8(path);
  std::error_code error;
  // A missing path and a directory both end here, without an exception. On Linux fopen would open
  // a directory for reading and only the reads would fail.
  if (!std::filesystem::is_regular_file(file, error)) {
    return nullptr;
  }
  const auto size = std::filesystem::file_size(file, error);
  if (error) {
    return nullptr;
  }
  std::FILE* opened = openBinaryForReading(file);
  if (opened == nullptr) {
    return nullptr;
  }
  return std::make_unique<StdFile>(opened, size);
}

std::optional<std::string> StdFileSystem::currentDirectory() {
  if (startFolder_) {
    return startFolder_;
  }
  // Characters as the platform counts them: UTF-16 units on Windows, bytes elsewhere.
  constexpr std::size_t kDirectoryBufferLength = 256;  // terminator included
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::current_path(error);
  // The native size leaves out the terminator, so 255 characters fit and 256 do not.
  if (error || directory.native().size() + 1 > kDirectoryBufferLength) {
    return std::nullopt;
  }
  return utf8FromPath(directory);
}

}  // namespace vantix
