// SPDX-License-Identifier: MIT
// ROM images for tests and emulated runs: the 64-byte header, a checksum table that a ROM
// device model accepts, and the block data.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vantix::sim {

struct RomImageRecipe {
  std::uint16_t version = 0x0112;  ///< digit-coded
  std::uint16_t beta = 0;          ///< digit-coded
  std::uint32_t blocks = 40;       ///< N
  std::uint32_t blockSize = 512;
  /// Pieces the device takes per block: each checksum covers piecesPerBlock * 64 bytes from
  /// the start of its block, as the device computes it over what it was sent.
  std::uint32_t piecesPerBlock = 8;
  /// The header's dataLength; blocks * blockSize when not given.
  std::optional<std::uint32_t> dataLength;
  /// The block data; when empty, a pattern of blocks * blockSize bytes that holds the version
  /// where the application keeps it (kRomAppVersionOffset).
  std::vector<std::uint8_t> data;
  /// Bytes after the block data.
  std::vector<std::uint8_t> trailer;
  std::uint8_t seed = 1;  ///< seed of the pattern

  /// An image of `blocks` blocks for devices that take `piecesPerBlock` pieces per block,
  /// each block exactly as long as what is sent of it.
  static RomImageRecipe forLayout(std::uint32_t piecesPerBlock, std::uint32_t blocks);
};

/// The image file. Checksum entry k is the device's checksum of the piecesPerBlock * 64 bytes
/// that follow the start of block k in the file.
std::vector<std::uint8_t> buildRomImage(const RomImageRecipe& recipe);

/// The bytes of block `block` that the device is sent: piecesPerBlock * 64 bytes from its
/// start (running into the next block when blocks are shorter).
std::vector<std::uint8_t> romImageBlock(const std::vector<std::uint8_t>& image, std::uint32_t block,
                                        std::uint32_t piecesPerBlock);

}  // namespace vantix::sim
