// Emulated flash that stores only the parts ever programmed. Erased flash reads as 0xFF and
// costs nothing, so a device model answers its first erase as fast as any other: a model
// that filled half a megabyte on its first command would answer that command late on a slow
// machine, later than a real device ever does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace vantix::sim {

class SparseFlash {
 public:
  static constexpr std::uint8_t kErased = 0xFF;

  explicit SparseFlash(std::size_t size) : size_(size) {}

  std::size_t size() const { return size_; }
  /// Sets `length` bytes from `offset` to the erased value. Clipped to the flash.
  void erase(std::size_t offset, std::size_t length);
  /// Programs `data` at `offset` as flash does: a bit can only go from 1 to 0 (AND). Clipped
  /// to the flash.
  void program(std::size_t offset, std::span<const std::uint8_t> data);
  /// `length` bytes from `offset`; the part outside the flash is left out.
  std::vector<std::uint8_t> read(std::size_t offset, std::size_t length) const;

 private:
  static constexpr std::size_t kChunkSize = 4096;
  using Chunk = std::array<std::uint8_t, kChunkSize>;

  /// Calls `visit(chunkStart, from, count)` for each chunk the clipped range touches, `from`
  /// being the offset in the chunk and `count` the bytes of the range in it.
  template <typename Visit>
  void forEachChunk(std::size_t offset, std::size_t length, Visit visit) const;

  std::size_t size_;
  std::map<std::size_t, Chunk> chunks_;  ///< by chunk start; a missing chunk is erased
};

}  // namespace vantix::sim
