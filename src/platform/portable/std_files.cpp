// SPDX-License-Identifier: MIT
#include "platform/portable/std_files.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/portable/utf8_path.h"

namespace vantix {
namespace {

/// Opens the file at `path` for reading in binary mode, by its wide name on Windows.
std::FILE* openBinary(const std::filesystem::path& path) {
#ifdef _WIN32
  return ::_wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

/// Moves to `offset` with a 64-bit position (`long`, which fseek takes, has 32 bits on
/// Windows).
bool seekTo(std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
#ifdef _WIN32
  return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  static_assert(sizeof(off_t) == 8, "64-bit file offsets");
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

class StdFile final : public ReadOnlyFile {
 public:
  StdFile(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  ~StdFile() override { std::fclose(file_); }
  StdFile(const StdFile&) = delete;
  StdFile& operator=(const StdFile&) = delete;

  bool seek(std::uint64_t offset) override { return seekTo(file_, offset); }
  std::size_t read(std::span<std::uint8_t> buffer) override {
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
  if (!std::filesystem::is_regular_file(file, error)) {
    return nullptr;
  }
  const auto size = std::filesystem::file_size(file, error);
  if (error) {
    return nullptr;
  }
  std::FILE* opened = openBinary(file);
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
  if (error || directory.native().size() + 1 > kDirectoryBufferLength) {
    return std::nullopt;
  }
  return utf8FromPath(directory);
}

}  // namespace vantix
