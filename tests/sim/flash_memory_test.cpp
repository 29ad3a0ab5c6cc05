// SPDX-License-Identifier: MIT
#include "sim/flash_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vantix::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks a simulated flash that starts at a high base address, reads 0xFF when erased, and can
// only clear bits when programmed. Ranges are chosen to cross an internal storage boundary or the
// ends of the flash. Each test programs or erases and then reads back slightly more than it
// touched, so a write that spills over is noticed.
constexpr std::uint32_t kBase = 0x08003400;

// There is no bounds check: from + count must not exceed the size of the vector.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(FlashMemoryTest, ProgramsErasesAndReadsAcrossStorageBoundaries) {
  FlashMemory flash(kBase, 3 * 4096 + 100);
  EXPECT_EQ(flash.read(kBase, 8), Bytes(8, 0xFF));

  // A range that straddles two storage chunks, programmed twice: bits only go from 1 to 0.
  Bytes data(600);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  // The 600 bytes start at offset 3796, so 300 fall on each side of the boundary at 4096.
  const std::uint32_t at = kBase + 4096 - 300;
  flash.program(at, data);
  // Programming over existing data combines the two with AND. A byte of 0x1D becomes 0x10, and no
  // bit returns to 1 without an erase.
  flash.program(at, Bytes(600, 0xF0));
  Bytes expected(600);
  for (std::size_t i = 0; i < data.size(); ++i) {
    expected[i] = static_cast<std::uint8_t>(data[i] & 0xF0);
  }
  // One extra byte on each side must still be 0xFF.
  const Bytes around = flash.read(at - 1, 602);
  EXPECT_EQ(around.front(), 0xFF);
  EXPECT_EQ(slice(around, 1, 600), expected);
  EXPECT_EQ(around.back(), 0xFF);

  // Erasing the middle of it leaves both ends programmed.
  flash.erase(at + 200, 200);
  const Bytes after = flash.read(at, 600);
  EXPECT_EQ(slice(after, 0, 200), slice(expected, 0, 200));
  EXPECT_EQ(slice(after, 200, 200), Bytes(200, 0xFF));
  EXPECT_EQ(slice(after, 400, 200), slice(expected, 400, 200));
}

TEST(FlashMemoryTest, OnlyThePartInsideTheFlashIsTouched) {
  FlashMemory flash(kBase, 5000);
  flash.program(kBase - 4, Bytes(8, 0x00));      // the last 4 bytes land
  flash.program(kBase + 4990, Bytes(20, 0x00));  // the first 10 bytes land
  // Addresses below the base read as 0xFF, just like erased flash, and reading them is allowed.
  EXPECT_EQ(flash.read(kBase - 4, 10), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}));
  // Offsets 4988 and 4989 were never programmed, 4990 to 4999 hold zeros, and the last two lie
  // past the end.
  EXPECT_EQ(flash.read(kBase + 4988, 14),
            (Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}));
  EXPECT_FALSE(flash.contains(kBase + 5000));
  // The erase runs far past the end and is cut off there, so only the last 5 bytes change.
  flash.erase(kBase + 4995, 1000);
  EXPECT_EQ(flash.read(kBase + 4990, 10), (Bytes{0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  // Built from bytes, the flash is exactly as long as they are, so the fourth byte read lies
  // outside it.
  const FlashMemory filled(kBase, Bytes{1, 2, 3});
  EXPECT_EQ(filled.read(kBase, 4), (Bytes{1, 2, 3, 0xFF}));
}

}  // namespace
}  // namespace vantix::sim
