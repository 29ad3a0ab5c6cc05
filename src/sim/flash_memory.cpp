// SPDX-License-Identifier: MIT
#include "sim/flash_memory.h"

#include <algorithm>

namespace vantix::sim {

FlashMemory::FlashMemory(std::uint32_t base, std::size_t size) : base_(base), size_(size) {}

// A new chunk starts as all 0xFF, so programming `contents` into the empty flash stores it
// exactly, although programming can only clear bits.
FlashMemory::FlashMemory(std::uint32_t base, std::span<const std::uint8_t> contents)
    : FlashMemory(base, contents.size()) {
  program(base, contents);
}

bool FlashMemory::contains(std::uint64_t address) const {
  // The lower bound is tested first because the unsigned subtraction would wrap for an address
  // below `base_`.
  return address >= base_ && address - base_ < size_;
}

// Cuts the range at 4096-byte boundaries counted from `base_`, not from device address 0. Ten
// bytes from offset 4090 give two visits: (0, 4090, 6, 0) and (4096, 0, 4, 6).
template <typename Visit>
void FlashMemory::forEachChunk(std::uint64_t address, std::uint64_t length, Visit visit) const {
  // The sum is taken in 64 bits, so a flash that ends at the top of the 32-bit address space does
  // not wrap to a small end.
  const std::uint64_t end = std::min<std::uint64_t>(address + length, std::uint64_t{base_} + size_);
  for (std::uint64_t at = std::max<std::uint64_t>(address, base_); at < end;) {
    const std::size_t offset = static_cast<std::size_t>(at - base_);
    const std::size_t chunkStart = offset - offset % kChunkSize;
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(end - at, chunkStart + kChunkSize - offset));
    visit(chunkStart, offset - chunkStart, count, static_cast<std::size_t>(at - address));
    at += count;
  }
}

void FlashMemory::erase(std::uint64_t address, std::uint64_t length) {
  forEachChunk(address, length,
               [this](std::size_t chunkStart, std::size_t from, std::size_t count, std::size_t) {
                 // A chunk that is not stored already reads as erased, so none is created here. A
                 // stored chunk is refilled and stays in the map.
                 const auto found = chunks_.find(chunkStart);
                 if (found != chunks_.end()) {
                   std::fill_n(found->second.begin() + static_cast<std::ptrdiff_t>(from), count,
                               kErased);
                 }
               });
}

void FlashMemory::program(std::uint64_t address, std::span<const std::uint8_t> data) {
  forEachChunk(address, data.size(),
               [this, data](std::size_t chunkStart, std::size_t from, std::size_t count,
                            std::size_t skipped) {
                 auto [found, added] = chunks_.try_emplace(chunkStart);
                 // `try_emplace` gives a new chunk zeroed bytes. Without the fill, the AND below
                 // would leave every byte of it zero.
                 if (added) {
                   found->second.fill(kErased);
                 }
                 for (std::size_t i = 0; i < count; ++i) {
                   // The AND lets bits go only from 1 to 0: 0x3C programmed over 0xF0 leaves 0x30.
                   found->second[from + i] &= data[skipped + i];
                 }
               });
}

std::vector<std::uint8_t> FlashMemory::read(std::uint64_t address, std::size_t length) const {
  std::vector<std::uint8_t> bytes(length, kErased);
  forEachChunk(address, length,
               [this, &bytes](std::size_t chunkStart, std::size_t from, std::size_t count,
                              std::size_t skipped) {
                 const auto found = chunks_.find(chunkStart);
                 if (found != chunks_.end()) {
                   std::copy_n(found->second.begin() + static_cast<std::ptrdiff_t>(from), count,
                               bytes.begin() + static_cast<std::ptrdiff_t>(skipped));
                 }
               });
  return bytes;
}

}  // namespace vantix::sim
