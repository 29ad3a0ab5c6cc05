// SPDX-License-Identifier: MIT
// Emulated flash for the device models: a range of device addresses that erases to 0xFF and
// programs as flash does (a bit only goes from 1 to 0).
//
// Only the parts ever programmed are stored; erased flash costs nothing. So a model answers
// its first erase as fast as any other: one that filled half a megabyte on its first command
// would answer that command late on a slow machine, later than a real device ever does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace vantix::sim {

class FlashMemory {
 public:
  static constexpr std::uint8_t kErased = 0xFF;

  /// `size` bytes of erased flash from device address `base`.
  FlashMemory(std::uint32_t base, std::size_t size);
  /// Flash from `base` that holds `contents`.
  FlashMemory(std::uint32_t base, std::span<const std::uint8_t> contents);

  std::uint32_t base() const { return base_; }
  std::size_t size() const { return size_; }
  bool contains(std::uint64_t address) const;
  /// Erases the part of [address, address + length) that lies in the flash.
  void erase(std::uint64_t address, std::uint64_t length);
  /// Programs the part of `data` that lies in the flash.
  void program(std::uint64_t address, std::span<const std::uint8_t> data);
  /// `length` bytes at `address`; bytes outside the flash read 0xFF.
  std::vector<std::uint8_t> read(std::uint64_t address, std::size_t length) const;

 private:
  static constexpr std::size_t kChunkSize = 4096;
  using Chunk = std::array<std::uint8_t, kChunkSize>;

  /// Calls `visit(chunkStart, from, count, skipped)` for each chunk that the part of
  /// [address, address + length) inside the flash touches: `from` is the offset in the chunk,
  /// `count` the bytes of the range in it, `skipped` how far into the range the run begins.
  template <typename Visit>
  void forEachChunk(std::uint64_t address, std::uint64_t length, Visit visit) const;

  std::uint32_t base_;
  std::size_t size_;
  std::map<std::size_t, Chunk> chunks_;  ///< by offset of the chunk's start; missing: erased
};

}  // namespace vantix::sim
