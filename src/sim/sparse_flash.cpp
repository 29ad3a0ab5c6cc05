/*
 * Carries out erase, program and read on 4096-byte chunks. forEachChunk clips a range to the flash
 * and cuts it at chunk boundaries, and each operation says what happens to one piece. Programming
 * is what creates a chunk; erase and read take a missing one as erased already.
 */
#include "sim/sparse_flash.h"

#include <algorithm>

namespace vantix::sim {

template <typename Visit>
void SparseFlash::forEachChunk(std::size_t offset, std::size_t length, Visit visit) const {
  if (offset >= size_) {
    return;
  }
  // Comparing with the space left, not adding first, keeps a huge length from overflowing.
  const std::size_t end = offset + std::min(length, size_ - offset);
  for (std::size_t at = offset; at < end;) {
    // Offset 4000 with length 200 gives two visits: (0, 4000, 96) and (4096, 0, 104).
    const std::size_t chunkStart = at - at % kChunkSize;
    const std::size_t count = std::min(end, chunkStart + kChunkSize) - at;
    visit(chunkStart, at - chunkStart, count);
    at += count;
  }
}

void SparseFlash::erase(std::size_t offset, std::size_t length) {
  forEachChunk(offset, length, [this](std::size_t chunkStart, std::size_t from, std::size_t count) {
    const auto found = chunks_.find(chunkStart);
    if (found != chunks_.end()) {
      std::fill_n(found->second.begin() + static_cast<std::ptrdiff_t>(from), count, kErased);
    }
  });
}

void SparseFlash::program(std::size_t offset, std::span<const std::uint8_t> data) {
  // Runs on across the visits, which come in ascending order without gaps.
  const std::uint8_t* next = data.data();
  forEachChunk(offset, data.size(),
               [this, &next](std::size_t chunkStart, std::size_t from, std::size_t count) {
                 auto [found, added] = chunks_.try_emplace(chunkStart);
                 // A new chunk starts as zeros, and ANDing data into zeros would lose it.
                 if (added) {
                   found->second.fill(kErased);
                 }
                 for (std::size_t i = 0; i < count; ++i) {
                   found->second[from + i] &= *next++;
                 }
               });
}

std::vector<std::uint8_t> SparseFlash::read(std::size_t offset, std::size_t length) const {
  std::vector<std::uint8_t> bytes;
  forEachChunk(offset, length,
               [this, &bytes](std::size_t chunkStart, std::size_t from, std::size_t count) {
                 const auto found = chunks_.find(chunkStart);
                 if (found == chunks_.end()) {
                   bytes.insert(bytes.end(), count, kErased);
                 } else {
                   const auto first = found->second.begin() + static_cast<std::ptrdiff_t>(from);
                   bytes.insert(bytes.end(), first, first + static_cast<std::ptrdiff_t>(count));
                 }
               });
  return bytes;
}

}  // namespace vantix::sim
