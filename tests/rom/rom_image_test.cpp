// SPDX-License-Identifier: MIT
#include "rom/rom_image.h"

#include <gtest/gtest.h>

#include <array>

#include "common/bytes.h"

namespace vantix {
namespace {

// Builds ROM image headers by hand and checks how they are parsed, how file offsets and flash
// addresses follow from them, and which images are accepted for a device layout. The checks build
// on one another: a parsed header gives the block count, and the count with the block size gives
// the offsets and the least file length. The final table feeds headers, file lengths and layouts
// through the acceptance check. No device, file or user interface is involved.
TEST(RomImageTest, HeaderFieldsAndBlockCount) {
  std::array<std::uint8_t, kRomHeaderSize> header{};
  header.fill(0xEE);  // bytes 0..3 and 16..63 are not read
  writeLe16(header, 4, 0x0112);
  writeLe16(header, 6, 0x0002);
  writeLe32(header, 8, 20580);
  // Every field has a different value over the 0xEE filler, so a read at a wrong offset or width
  // gives a visible mismatch.
  writeLe32(header, 12, 512);
  const RomHeader parsed = parseRomHeader(header);
  EXPECT_EQ(parsed.version, 0x0112);
  EXPECT_EQ(parsed.beta, 2);
  EXPECT_EQ(parsed.dataLength, 20580u);
  EXPECT_EQ(parsed.blockSize, 512u);
  // 20580 / 512: the trailing 100 bytes make no block.
  EXPECT_EQ(romBlockCount(parsed), 40u);
  // The count divides by the block size, so zero has to be caught first.
  EXPECT_EQ(romBlockCount(RomHeader{0, 0, 20480, 0}), 0u) << "block size 0 counts no block";
}

TEST(RomImageTest, OffsetsAndAddresses) {
  // N = 40, blockSize 512: the table occupies 64..223 and block 0 starts at 224.
  EXPECT_EQ(romChecksumOffset(0), 64u);
  // Entries are 4 bytes each: 64 + 4 * 39 = 220, and the last one ends at 223, just before block
  // 0.
  EXPECT_EQ(romChecksumOffset(39), 220u);
  EXPECT_EQ(romPieceOffset(40, 512, 0, 0), 224u);
  EXPECT_EQ(romPieceOffset(40, 512, 2, 3), 1440u);  // 64 + 160 + 1024 + 192
  EXPECT_EQ(romBlockAddress(kRomOrdinaryLayout, 512, 16), 8192u);
  EXPECT_EQ(romBlockAddress(kRom0183Layout, 1024, 1), 0x08003800u);
  // Block 0 sits at the layout's base, so block 1 is 0x08003400 + 0x400 = 0x08003800. The ordinary
  // layout has base 0.
  EXPECT_EQ(romBlockAddress(kRom0183Layout, 1024, 0), 0x08003400u);
}

TEST(RomImageTest, LayoutFollowsTheVariant) {
  // The whole 32-bit variant is compared. 0x00010183 has the same low half as 0x0183 and still
  // gets the ordinary layout.
  const struct {
    std::uint32_t variant;
    std::uint32_t romBase, deferredBlock, piecesPerBlock;
  } cases[] = {
      {0x0183, 0x08003400, 1, 16}, {0x0184, 0, 16, 8}, {0, 0, 16, 8}, {0x00010183, 0, 16, 8}};
  for (const auto& c : cases) {
    const RomLayout layout = romLayoutFor(c.variant);
    EXPECT_EQ(layout.romBase, c.romBase) << std::hex << c.variant;
    EXPECT_EQ(layout.deferredBlock, c.deferredBlock) << std::hex << c.variant;
    EXPECT_EQ(layout.piecesPerBlock, c.piecesPerBlock) << std::hex << c.variant;
  }
}

TEST(RomImageTest, UsableImages) {
  // Least lengths: 64 + 4N + (N - 1) * blockSize + 64 * piecesPerBlock.
  const std::uint64_t ordinary40 = 64 + 160 + 39 * 512 + 512;
  // 17 is the smallest ordinary count, because block 16 is the deferred one and has to exist. The
  // 0x0183 layout defers block 1 and so needs 2.
  const std::uint64_t ordinary17 = 64 + 68 + 16 * 512 + 512;
  const std::uint64_t rom0183Two = 64 + 8 + 1024 + 1024;
  EXPECT_EQ(romRequiredLength(40, 512, kRomOrdinaryLayout), ordinary40);
  // Offsets are 64-bit: a block count at its limit with a huge block size does not wrap.
  EXPECT_EQ(romRequiredLength(255, 0x01000000, kRomOrdinaryLayout),
            64 + 4 * 255 + 254ull * 0x01000000 + 512);

  using P = RomImageProblem;
  // Most rows use a file of 1 MiB so that length cannot be the reason for refusal. The last row
  // pins the order of the checks: 0xFFFFFFFF / 0x01000000 gives 255 blocks, which is within the
  // limit, and the file is far too short, yet the block size is what gets reported.
  const struct {
    RomHeader header;
    std::uint64_t fileLength;
    RomLayout layout;
    P expected;
  } cases[] = {
      {{0, 0, 40 * 512, 512}, ordinary40, kRomOrdinaryLayout, P::None},
      {{0, 0, 40 * 512, 512}, ordinary40 - 1, kRomOrdinaryLayout, P::FileTooShort},
      {{0, 0, 40 * 512, 0}, ordinary40, kRomOrdinaryLayout, P::ZeroBlockSize},
      {{0, 0, 511, 512}, ordinary40, kRomOrdinaryLayout, P::NoBlocks},
      {{0, 0, 256 * 512, 512}, 1u << 20, kRomOrdinaryLayout, P::TooManyBlocks},
      {{0, 0, 255 * 512, 512}, 1u << 20, kRomOrdinaryLayout, P::None},
      {{0, 0, 16 * 512, 512}, 1u << 20, kRomOrdinaryLayout, P::TooFewBlocks},
      {{0, 0, 17 * 512, 512}, ordinary17, kRomOrdinaryLayout, P::None},
      {{0, 0, 1 * 1024, 1024}, 1u << 20, kRom0183Layout, P::TooFewBlocks},
      {{0, 0, 2 * 1024, 1024}, rom0183Two, kRom0183Layout, P::None},
      {{0, 0, 2 * 1024, 1024}, rom0183Two - 1, kRom0183Layout, P::FileTooShort},
      // Blocks of the other layout's size: pieces would be cut short or run into the next
      // block, so the device's checksum could never match.
      {{0, 0, 17 * 1024, 1024}, 1u << 20, kRomOrdinaryLayout, P::BlockSizeMismatch},
      {{0, 0, 2 * 512, 512}, 1u << 20, kRom0183Layout, P::BlockSizeMismatch},
      {{0, 0, 40 * 600, 600}, 1u << 20, kRomOrdinaryLayout, P::BlockSizeMismatch},
      {{0, 0, 0xFFFFFFFF, 0x01000000}, 1u << 20, kRomOrdinaryLayout, P::BlockSizeMismatch},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkRomImage(c.header, c.fileLength, c.layout), c.expected)
        << c.layout.name << " dataLength " << c.header.dataLength << " blockSize "
        << c.header.blockSize << " file " << c.fileLength << ": "
        << romImageProblemText(checkRomImage(c.header, c.fileLength, c.layout));
  }
}

}  // namespace
}  // namespace vantix
