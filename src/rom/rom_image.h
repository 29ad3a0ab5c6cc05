// SPDX-License-Identifier: MIT
// The ROM image: a 64-byte header, a table of one expected checksum per block, then the
// blocks. The device's layout (not the file) decides where blocks go, which block is erased
// first and written last, and how many 64-byte pieces of each block are sent.
//
//   offset 0            header (version and beta digit-coded at 4 and 6, dataLength at 8,
//                       blockSize at 12; the rest is not read)
//   offset 64           checksum table: entry k, 32-bit little-endian, at 64 + 4k
//   offset 64 + 4N      block data: block k at 64 + 4N + k * blockSize
//
// with N = dataLength / blockSize (a remainder is dropped and never sent).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantix {

inline constexpr std::size_t kRomHeaderSize = 64;
/// Bytes in one data piece: one report's payload.
inline constexpr std::size_t kRomPieceSize = 64;
/// A block index travels in one byte.
inline constexpr std::uint32_t kRomMaxBlocks = 255;
/// The device variant with its own layout.
inline constexpr std::uint16_t kRomVariant0183 = 0x0183;

/// The header fields the update reads.
struct RomHeader {
  std::uint16_t version = 0;  ///< digit-coded: 0x0112 is 1.12
  std::uint16_t beta = 0;     ///< digit-coded; 0 for a release
  std::uint32_t dataLength = 0;
  std::uint32_t blockSize = 0;
};

/// Where a device keeps its blocks and how it takes them.
struct RomLayout {
  const char* name;             ///< "ordinary" or "0x0183"
  std::uint32_t romBase;        ///< device address of block 0
  std::uint32_t deferredBlock;  ///< erased first, written completely last
  std::uint32_t piecesPerBlock;
};

inline constexpr RomLayout kRomOrdinaryLayout{"ordinary", 0, 16, 8};
inline constexpr RomLayout kRom0183Layout{"0x0183", 0x08003400, 1, 16};
/// Every layout, for reports that tell in which of them an image is usable.
inline constexpr std::array<RomLayout, 2> kRomLayouts{kRomOrdinaryLayout, kRom0183Layout};

/// The layout of a device: 0x0183 has its own, every other variant the ordinary one.
RomLayout romLayoutFor(std::uint32_t deviceVariant);

/// Reads the header fields; `header` holds at least the first 16 bytes of the image.
RomHeader parseRomHeader(std::span<const std::uint8_t> header);

/// N: dataLength / blockSize, or 0 when blockSize is 0.
std::uint32_t romBlockCount(const RomHeader& header);

/// File offset of the checksum table entry of block `block`.
std::uint64_t romChecksumOffset(std::uint32_t block);
/// File offset of piece `piece` (from 0) of block `block` in an image of `blockCount` blocks.
std::uint64_t romPieceOffset(std::uint32_t blockCount, std::uint32_t blockSize, std::uint32_t block,
                             std::uint32_t piece);
/// Device address of block `block`: romBase + blockSize * block, in the device's 32 bits.
std::uint32_t romBlockAddress(const RomLayout& layout, std::uint32_t blockSize,
                              std::uint32_t block);

/// The least file length for every read of an update in `layout`: the header, the table, and
/// the pieces of the last block.
std::uint64_t romRequiredLength(std::uint32_t blockCount, std::uint32_t blockSize,
                                const RomLayout& layout);

/// Why an image cannot be sent in a layout.
enum class RomImageProblem {
  None,
  ZeroBlockSize,      ///< blockSize 0: no block count can be formed
  BlockSizeMismatch,  ///< blocks of another size than the layout's 64-byte pieces make up
  NoBlocks,           ///< dataLength below blockSize
  TooManyBlocks,      ///< more than 255 blocks: an index would not fit its byte
  TooFewBlocks,       ///< the deferred block of the layout is not among the blocks
  FileTooShort,       ///< a read of the update would run past the end of the file
};

/// The block size a layout takes: its pieces per block, 64 bytes each. The device checks a
/// whole block of this size against the image's checksum.
inline constexpr std::uint32_t romLayoutBlockSize(const RomLayout& layout) {
  return static_cast<std::uint32_t>(kRomPieceSize) * layout.piecesPerBlock;
}

/// Checks an image of `fileLength` bytes with `header` for an update in `layout`.
RomImageProblem checkRomImage(const RomHeader& header, std::uint64_t fileLength,
                              const RomLayout& layout);

/// A short English description of a problem ("usable" for None).
const char* romImageProblemText(RomImageProblem problem);

}  // namespace vantix
