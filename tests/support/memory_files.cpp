// SPDX-License-Identifier: MIT
#include "support/memory_files.h"

#include <algorithm>

namespace vantix::test {

// Serves files from memory and counts how they are opened and closed. openRead gives each
// MemoryFile its own copy of the stored bytes, so replacing or removing a path leaves open files
// as they were. One mutex guards the file system's state, and a MemoryFile's destructor takes it
// to lower the open count, so the file system must outlive the files it hands out.
class MemoryFile final : public ReadOnlyFile {
 public:
  MemoryFile(MemoryFileSystem& owner, std::vector<std::uint8_t> bytes)
      : owner_(owner), bytes_(std::move(bytes)) {}
  ~MemoryFile() override {
    std::lock_guard lock(owner_.mutex_);
    --owner_.openNow_;
  }

  // Any offset is accepted, even past the end; the next read then returns 0.
  bool seek(std::uint64_t offset) override {
    position_ = offset;
    return true;
  }
  std::size_t read(std::span<std::uint8_t> buffer) override {
    if (position_ >= bytes_.size()) {
      return 0;
    }
    // The check above keeps this subtraction from wrapping. With 10 bytes, position 8 and a buffer
    // of 4, the count is 2.
    const std::size_t count =
        std::min<std::size_t>(buffer.size(), bytes_.size() - static_cast<std::size_t>(position_));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), count, buffer.begin());
    position_ += count;
    return count;
  }
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  MemoryFileSystem& owner_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

void MemoryFileSystem::add(const std::string& path, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(bytes);
}

void MemoryFileSystem::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.erase(path);
}

void MemoryFileSystem::setCurrentDirectory(std::optional<std::string> directory) {
  std::lock_guard lock(mutex_);
  currentDirectory_ = std::move(directory);
}

int MemoryFileSystem::openCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Looked up with find, as operator[] would add an entry and cannot be used in a const method.
  const auto it = opens_.find(path);
  return it == opens_.end() ? 0 : it->second;
}

int MemoryFileSystem::openFiles() const {
  std::lock_guard lock(mutex_);
  return openNow_;
}

std::unique_ptr<ReadOnlyFile> MemoryFileSystem::openRead(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(path);
  if (it == files_.end()) {
    return nullptr;
  }
  // Only successful opens are counted, and the count survives removal of the path.
  ++opens_[path];
  ++openNow_;
  return std::make_unique<MemoryFile>(*this, it->second);
}

std::optional<std::string> MemoryFileSystem::currentDirectory() {
  std::lock_guard lock(mutex_);
  return currentDirectory_;
}

}  // namespace vantix::test
