// SPDX-License-Identifier: MIT
#include "platform/portable/std_files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vantix {
namespace {

class StdFile final : public ReadOnlyFile {
 public:
  StdFile(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  ~StdFile() override { std::fclose(file_); }
  StdFile(const StdFile&) = delete;
  StdFile& operator=(const StdFile&) = delete;

  bool seek(std::uint64_t offset) override {
    return std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0;
  }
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
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return nullptr;
  }
  const auto size = std::filesystem::file_size(path, error);
  if (error) {
    return nullptr;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return nullptr;
  }
  return std::make_unique<StdFile>(file, size);
}

std::optional<std::string> StdFileSystem::currentDirectory() {
  constexpr std::size_t kDirectoryBufferLength = 256;  // characters, terminator included
  std::error_code error;
  std::string directory = std::filesystem::current_path(error).string();
  if (error || directory.size() + 1 > kDirectoryBufferLength) {
    return std::nullopt;
  }
  return directory;
}

}  // namespace vantix
