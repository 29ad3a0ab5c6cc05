// SPDX-License-Identifier: MIT
#include "platform/portable/std_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vantix {
namespace {

TEST(StdFilesTest, ReadsBySeekAndShortReads) {
  const auto dir = std::filesystem::temp_directory_path() / "vantix-std-files-test";
  std::filesystem::create_directories(dir);
  const auto path = (dir / "image.dat").string();
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 100; ++i) {
      out.put(static_cast<char>(i));
    }
  }
  StdFileSystem files;
  auto file = files.openRead(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 100u);
  std::array<std::uint8_t, 46> chunk{};
  ASSERT_TRUE(file->seek(80));
  EXPECT_EQ(file->read(chunk), 20u);
  EXPECT_EQ(chunk[0], 80);
  EXPECT_EQ(file->read(chunk), 0u);
  EXPECT_FALSE(files.openRead((dir / "missing.dat").string()));
  EXPECT_FALSE(files.openRead(dir.string())) << "a directory is not an image";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantix
