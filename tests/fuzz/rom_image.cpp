// SPDX-License-Identifier: MIT
// The ROM image format and its validity check: the input is an image file. The header is
// read from an exact-size copy of the file's first bytes, the image is checked for every
// layout, and for an image called usable every read the update makes of it (checksum table
// entries, every piece of every block) must lie inside the file. Each of those reads is made
// here from the exact-size input, so one past the end is caught by AddressSanitizer too.
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "rom/rom_image.h"

using namespace vantix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  // The header fields sit in the first 16 bytes; the update reads all 64.
  if (size < 16) {
    return 0;
  }
  const std::vector<std::uint8_t> head(file.begin(),
                                       file.begin() + std::min<std::size_t>(size, 64));
  const RomHeader header = parseRomHeader(head);
  const std::uint32_t blocks = romBlockCount(header);
  fuzz::require(header.blockSize != 0 || blocks == 0, "blocks without a block size");

  for (const RomLayout& layout : kRomLayouts) {
    const RomImageProblem problem = checkRomImage(header, size, layout);
    fuzz::require(romImageProblemText(problem) != nullptr, "a problem without a text");
    if (problem != RomImageProblem::None) {
      continue;
    }
    fuzz::require(size >= kRomHeaderSize, "usable without its whole header");
    fuzz::require(blocks >= 1 && blocks <= kRomMaxBlocks, "usable with a block count out of range");
    fuzz::require(blocks > layout.deferredBlock, "usable without the deferred block");
    fuzz::require(romRequiredLength(blocks, header.blockSize, layout) <= size,
                  "usable but shorter than the update reads");
    std::uint32_t sum = 0;
    for (std::uint32_t block = 0; block < blocks; ++block) {
      const std::uint64_t entry = romChecksumOffset(block);
      fuzz::require(entry + 4 <= size, "a checksum entry past the end of the file");
      sum += file[entry + 3];
      for (std::uint32_t piece = 0; piece < layout.piecesPerBlock; ++piece) {
        const std::uint64_t at = romPieceOffset(blocks, header.blockSize, block, piece);
        fuzz::require(at + kRomPieceSize <= size, "a piece past the end of the file");
        sum += file[at] + file[at + kRomPieceSize - 1];
      }
      (void)romBlockAddress(layout, header.blockSize, block);
    }
    // Keep the reads.
    volatile std::uint32_t sink = sum;
    (void)sink;
  }
  return 0;
}
