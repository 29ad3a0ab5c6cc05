// SPDX-License-Identifier: MIT
#include "rom/rom_image.h"

#include "common/bytes.h"

namespace vantix {

// Works out where the parts of a ROM image lie in the file and on the device, and decides whether
// an image suits a layout. The block count from the parsed header feeds the offsets, since the
// data begins right after a checksum table of that many entries. checkRomImage combines these and
// returns the first problem found. The offset functions take their arguments as given and keep no
// state.
RomLayout romLayoutFor(std::uint32_t deviceVariant) {
  return deviceVariant == kRomVariant0183 ? kRom0183Layout : kRomOrdinaryLayout;
}

RomHeader parseRomHeader(std::span<const std::uint8_t> header) {
  RomHeader parsed;
  parsed.version = readLe16(header, 4);
  parsed.beta = readLe16(header, 6);
  parsed.dataLength = readLe32(header, 8);
  parsed.blockSize = readLe32(header, 12);
  return parsed;
}

std::uint32_t romBlockCount(const RomHeader& header) {
  return header.blockSize == 0 ? 0 : header.dataLength / header.blockSize;
}

std::uint64_t romChecksumOffset(std::uint32_t block) {
  return kRomHeaderSize + 4ull * block;
}

std::uint64_t romPieceOffset(std::uint32_t blockCount, std::uint32_t blockSize, std::uint32_t block,
                             std::uint32_t piece) {
  // The 64-bit factors keep large header values from wrapping at 32 bits.
  return kRomHeaderSize + 4ull * blockCount + static_cast<std::uint64_t>(blockSize) * block +
         static_cast<std::uint64_t>(kRomPieceSize) * piece;
}

std::uint32_t romBlockAddress(const RomLayout& layout, std::uint32_t blockSize,
                              std::uint32_t block) {
  return layout.romBase + blockSize * block;
}

std::uint64_t romRequiredLength(std::uint32_t blockCount, std::uint32_t blockSize,
                                const RomLayout& layout) {
  // Without this case, blockCount - 1 would wrap to 0xFFFFFFFF.
  if (blockCount == 0) {
    return kRomHeaderSize;
  }
  // A piece index one past the last gives the end of the block: 17 blocks of 512 bytes with 8
  // pieces need 64 + 68 + 8192 + 512 = 8836 bytes.
  return romPieceOffset(blockCount, blockSize, blockCount - 1, layout.piecesPerBlock);
}

RomImageProblem checkRomImage(const RomHeader& header, std::uint64_t fileLength,
                              const RomLayout& layout) {
  if (header.blockSize == 0) {
    return RomImageProblem::ZeroBlockSize;
  }
  // Blocks of another size than the layout's would be sent cut short or run into the next
  // block: the device's checksum of the block could never match.
  if (header.blockSize != romLayoutBlockSize(layout)) {
    return RomImageProblem::BlockSizeMismatch;
  }
  const std::uint32_t blocks = romBlockCount(header);
  // Tested before the deferred block, which would otherwise report an empty image as TooFewBlocks.
  if (blocks == 0) {
    return RomImageProblem::NoBlocks;
  }
  if (blocks > kRomMaxBlocks) {
    return RomImageProblem::TooManyBlocks;
  }
  // Block indexes start at 0, so deferred block 16 needs at least 17 blocks.
  if (blocks <= layout.deferredBlock) {
    return RomImageProblem::TooFewBlocks;
  }
  if (fileLength < romRequiredLength(blocks, header.blockSize, layout)) {
    return RomImageProblem::FileTooShort;
  }
  return RomImageProblem::None;
}

const char* romImageProblemText(RomImageProblem problem) {
  switch (problem) {
    case RomImageProblem::None:
      return "usable";
    case RomImageProblem::ZeroBlockSize:
      return "block size 0";
    case RomImageProblem::BlockSizeMismatch:
      return "block size does not fit the layout";
    case RomImageProblem::NoBlocks:
      return "no blocks";
    case RomImageProblem::TooManyBlocks:
      return "more than 255 blocks";
    case RomImageProblem::TooFewBlocks:
      return "too few blocks for the deferred block";
    case RomImageProblem::FileTooShort:
      return "file too short";
  }
  return "unknown";
}

}  // namespace vantix
