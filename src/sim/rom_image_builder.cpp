// SPDX-License-Identifier: MIT
#include "sim/rom_image_builder.h"

#include <algorithm>

#include "common/bytes.h"
#include "sim/image_builder.h"
#include "sim/rom_device.h"

namespace vantix::sim {
namespace {

// Builds update images for the emulated ROM device and cuts single blocks back out of them. An
// image is a 64-byte header, a table of 4-byte checksums, the block data and an optional trailer.
// The checksums come from the device model's own function, so they can be compared directly with
// what it reports.
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kPieceSize = 64;

}  // namespace

RomImageRecipe RomImageRecipe::forLayout(std::uint32_t piecesPerBlock, std::uint32_t blocks) {
  RomImageRecipe recipe;
  recipe.piecesPerBlock = piecesPerBlock;
  recipe.blocks = blocks;
  recipe.blockSize = static_cast<std::uint32_t>(piecesPerBlock * kPieceSize);
  return recipe;
}

// Lays out the file first and fills the checksum table last. With 8 pieces per block and 2 blocks,
// a block is 512 bytes, the table takes 8, the data starts at 64 + 8 = 72 and block 1 at 584.
std::vector<std::uint8_t> buildRomImage(const RomImageRecipe& recipe) {
  const std::size_t dataBytes = std::size_t{recipe.blocks} * recipe.blockSize;
  std::vector<std::uint8_t> data = recipe.data;
  if (data.empty()) {
    data = patternPayload(dataBytes, recipe.seed);
    // Stamps the version where the emulated device looks after a finish, so it then reports the
    // recipe's version. Data supplied by the recipe is left as it is.
    if (data.size() >= kRomAppVersionOffset + 2) {
      writeLe16(data, kRomAppVersionOffset, recipe.version);
    }
  }
  const std::uint32_t dataLength =
      recipe.dataLength.value_or(static_cast<std::uint32_t>(dataBytes));
  // The table has one entry per block the header counts.
  const std::uint32_t counted = recipe.blockSize == 0 ? 0 : dataLength / recipe.blockSize;

  std::vector<std::uint8_t> file(kHeaderSize + 4 * std::size_t{counted}, 0);
  writeLe16(file, 4, recipe.version);
  writeLe16(file, 6, recipe.beta);
  writeLe32(file, 8, dataLength);
  writeLe32(file, 12, recipe.blockSize);
  const std::size_t dataStart = file.size();
  file.insert(file.end(), data.begin(), data.end());
  file.insert(file.end(), recipe.trailer.begin(), recipe.trailer.end());

  // The blocks are in the file now, so each checksum covers exactly the bytes the device will
  // be sent for its block.
  for (std::uint32_t k = 0; k < counted; ++k) {
    // Both ends are clamped to the file, so an entry for a block past the end gets the checksum of
    // no bytes, which is 0.
    const std::size_t start = std::min(dataStart + std::size_t{k} * recipe.blockSize, file.size());
    const std::size_t end =
        std::min(start + std::size_t{recipe.piecesPerBlock} * kPieceSize, file.size());
    const std::uint32_t crc =
        romDeviceChecksum(std::span<const std::uint8_t>(file).subspan(start, end - start));
    writeLe32(file, kHeaderSize + 4 * std::size_t{k}, crc);
  }
  return file;
}

// Finds the data start from the header's own fields, so the image must hold at least its first 16
// bytes. A block past the end comes back empty, and one cut off by the end comes back short.
std::vector<std::uint8_t> romImageBlock(const std::vector<std::uint8_t>& image, std::uint32_t block,
                                        std::uint32_t piecesPerBlock) {
  const std::uint32_t blocks = readLe32(image, 8) / std::max<std::uint32_t>(readLe32(image, 12), 1);
  const std::size_t start =
      std::min(kHeaderSize + 4 * std::size_t{blocks} + std::size_t{block} * readLe32(image, 12),
               image.size());
  const std::size_t end = std::min(start + std::size_t{piecesPerBlock} * kPieceSize, image.size());
  return {image.begin() + static_cast<std::ptrdiff_t>(start),
          image.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace vantix::sim
