// SPDX-License-Identifier: MIT
#include "sim/sample_images.h"

#include <algorithm>

#include "common/bytes.h"
#include "sim/image_builder.h"
#include "sim/rom_device.h"
#include "sim/rom_image_builder.h"

namespace vantix::sim {
namespace {

/// A ROM image of `blocks` blocks and its block data, which the flash holds from block 0 on.
/// From block `paddedFrom` on its blocks are zero padding, as real images are: all those
/// blocks have the same checksum, so a device that falls silent among them would leave a
/// matching reply behind.
SampleImage romSample(std::uint32_t piecesPerBlock, std::uint32_t blocks,
                      std::uint32_t paddedFrom) {
  RomImageRecipe recipe = RomImageRecipe::forLayout(piecesPerBlock, blocks);
  const std::size_t blockSize = 64u * piecesPerBlock;
  recipe.data = patternPayload(blockSize * blocks, 5);
  std::fill(recipe.data.begin() + static_cast<std::ptrdiff_t>(blockSize * paddedFrom),
            recipe.data.end(), 0);
  writeLe16(recipe.data, kRomAppVersionOffset, recipe.version);
  const std::vector<std::uint8_t> file = buildRomImage(recipe);
  return {file, {file.begin() + 64 + 4 * static_cast<std::ptrdiff_t>(blocks), file.end()}};
}

}  // namespace

SampleImage sampleImageFor(const std::string& model) {
  if (model == "rom") {
    return romSample(8, 40, 16);  // the deferred block and all after it
  }
  if (model == "rom-0183") {
    return romSample(16, 40, 1);  // the deferred block is block 1
  }
  if (model == "packet" || model == "handover") {
    JlImageRecipe packet;
    packet.version = 0x0200;  // above the version floor of the emulated device
    packet.payload = patternPayload(1000, 3);
    return {buildJlImage(packet), packet.payload};
  }
  JlImageRecipe jl;
  jl.payload = patternPayload(10000, 4);
  if (model == "jl" || model == "receiver" || model == "jl-boot") {
    jl = keepingItsVersion(jl);
    return {buildJlImage(jl), jl.payload};
  }
  if (model == "jl-normal") {
    // The device in its normal firmware keeps its version word inside the application, at
    // 0x08014034; the image leaves those four bytes erased for it.
    std::fill_n(jl.payload.begin() + 0x34, 4, 0xFF);
    std::vector<std::uint8_t> onDevice = jl.payload;
    writeLe32(onDevice, 0x34, jl.version);
    return {buildJlImage(jl), onDevice};
  }
  return {};
}

}  // namespace vantix::sim
