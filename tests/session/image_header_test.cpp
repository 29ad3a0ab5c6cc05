// SPDX-License-Identifier: MIT
#include "session/image_header.h"

#include <gtest/gtest.h>

#include "session/image_file.h"
#include "support/memory_files.h"

namespace vantix {
namespace {

TEST(ImageHeaderTest, FieldsAreLittleEndian) {
  const std::array<std::uint8_t, kImageHeaderSize> bytes{
      0x89, 0x00, 0x02, 0x00,  // version 137, beta 2
      0x00, 0x40, 0x01, 0x08,  // eraseAddress
      0x00, 0x10, 0x00, 0x00,  // payloadLength 4096
      0x13, 0x30, 0x00, 0x00,  // pid 0x3013
      1,    2,    3,    4,    5, 6, 7, 8, 9, 10, 11, 12};
  const ImageHeader header = parseImageHeader(bytes);
  EXPECT_EQ(header.version, 137);
  EXPECT_EQ(header.beta, 2);
  EXPECT_EQ(header.eraseAddress, 0x08014000u);
  EXPECT_EQ(header.payloadLength, 4096u);
  EXPECT_EQ(header.pid, 0x3013u);
  EXPECT_EQ(header.versionWord(), 0x00020089u);
  EXPECT_EQ(header.reserved[11], 12);
}

TEST(ImageHeaderTest, ReadFromFileAndPayloadCheck) {
  test::MemoryFileSystem files;
  std::vector<std::uint8_t> image(28 + 100, 0);
  image[8] = 100;
  files.add("/img/full.dat", image);
  files.add("/img/short.dat", std::vector<std::uint8_t>(image.begin(), image.end() - 1));
  files.add("/img/tiny.dat", std::vector<std::uint8_t>(27, 0));

  ImageFile file;
  ASSERT_TRUE(file.open(files, "/img/full.dat"));
  const auto header = readImageHeader(file);
  ASSERT_TRUE(header);
  EXPECT_TRUE(holdsWholePayload(*header, file.length()));
  EXPECT_FALSE(holdsWholePayload(*header, file.length() - 1));

  ASSERT_TRUE(file.open(files, "/img/tiny.dat"));
  EXPECT_FALSE(readImageHeader(file));
  EXPECT_FALSE(file.open(files, "/img/missing.dat"));
  EXPECT_FALSE(file.isOpen());
}

}  // namespace
}  // namespace vantix
