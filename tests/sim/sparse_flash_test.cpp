#include "sim/sparse_flash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vantix::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SparseFlashTest, ProgramsErasesAndReadsAcrossStorageBoundaries) {
  SparseFlash flash(3 * 4096 + 100);
  EXPECT_EQ(flash.read(0, 8), Bytes(8, 0xFF));

  // A range that straddles two storage chunks, programmed twice: bits only go from 1 to 0.
  Bytes data(600);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  flash.program(4096 - 300, data);
  flash.program(4096 - 300, Bytes(600, 0xF0));
  Bytes expected(600);
  for (std::size_t i = 0; i < data.size(); ++i) {
    expected[i] = static_cast<std::uint8_t>(data[i] & 0xF0);
  }
  EXPECT_EQ(flash.read(4096 - 300, 600), expected);
  EXPECT_EQ(flash.read(4096 - 301, 1), Bytes{0xFF});
  EXPECT_EQ(flash.read(4096 + 300, 1), Bytes{0xFF});

  // Erasing the middle of it leaves both ends programmed.
  flash.erase(4096 - 100, 200);
  const Bytes after = flash.read(4096 - 300, 600);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 200),
            Bytes(expected.begin(), expected.begin() + 200));
  EXPECT_EQ(Bytes(after.begin() + 200, after.begin() + 400), Bytes(200, 0xFF));
  EXPECT_EQ(Bytes(after.begin() + 400, after.end()), Bytes(expected.begin() + 400, expected.end()));
}

TEST(SparseFlashTest, RangesAreClippedToTheFlash) {
  SparseFlash flash(5000);
  flash.program(4990, Bytes(20, 0x00));  // the last 10 bytes land, the rest is outside
  EXPECT_EQ(flash.read(4980, 100), [] {
    Bytes bytes(10, 0xFF);
    bytes.insert(bytes.end(), 10, 0x00);
    return bytes;
  }());
  EXPECT_TRUE(flash.read(5000, 4).empty());
  flash.erase(4995, 1000);
  EXPECT_EQ(flash.read(4990, 10), (Bytes{0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace vantix::sim
