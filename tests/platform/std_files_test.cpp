// SPDX-License-Identifier: MIT
#include "platform/portable/std_files.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/portable/utf8_path.h"

namespace vantix {
namespace {

namespace fs = std::filesystem;

class StdFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vantix-std-files-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code error;
    fs::current_path(fs::temp_directory_path(), error);
    fs::remove_all(root_, error);
  }

  /// Writes `bytes` bytes 0, 1, 2, ... to `relative` (UTF-8) below the test's folder and
  /// returns the file's full path in UTF-8.
  std::string writeFile(const std::string& relative, int bytes) {
    const fs::path path = root_ / pathFromUtf8(relative);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < bytes; ++i) {
      out.put(static_cast<char>(i));
    }
    return utf8FromPath(path);
  }

  fs::path root_;
};

TEST_F(StdFilesTest, ReadsBySeekAndShortReads) {
  const std::string path = writeFile("image.dat", 100);
  StdFileSystem files;
  auto file = files.openRead(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 100u);
  std::array<std::uint8_t, 46> chunk{};
  ASSERT_TRUE(file->seek(80));
  EXPECT_EQ(file->read(chunk), 20u);
  EXPECT_EQ(chunk[0], 80);
  EXPECT_EQ(file->read(chunk), 0u);
  EXPECT_FALSE(files.openRead(utf8FromPath(root_ / "missing.dat")));
  EXPECT_FALSE(files.openRead(utf8FromPath(root_))) << "a directory is not an image";
}

// Image files are named in UTF-8 whatever the platform's own code page; a user's folders are
// often named in Chinese.
TEST_F(StdFilesTest, OpensImagesUnderEveryKindOfName) {
  const char* const cases[] = {
      "plain/image.dat",
      "with space/my image.dat",
      "固件/image.dat",
      "固件 更新/升级 固件.dat",
  };
  StdFileSystem files;
  for (const char* relative : cases) {
    SCOPED_TRACE(relative);
    const std::string path = writeFile(relative, 30);
    const auto file = files.openRead(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 30u);
    std::array<std::uint8_t, 4> bytes{};
    ASSERT_TRUE(file->seek(26));
    EXPECT_EQ(file->read(bytes), 4u);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{26, 27, 28, 29}));

    // The file dialog starts in the current directory, given back in UTF-8 too.
    fs::current_path(pathFromUtf8(path).parent_path());
    EXPECT_EQ(files.currentDirectory(), utf8FromPath(fs::current_path()));
    EXPECT_EQ(pathFromUtf8(*files.currentDirectory()), pathFromUtf8(path).parent_path());
    // Given a start folder (the demos'), the dialog starts there whatever the current one.
    StdFileSystem started("/elsewhere/样本");
    EXPECT_EQ(started.currentDirectory(), "/elsewhere/样本");
  }
}

// Offsets past 4 GiB: the file is sparse up to its last bytes, which mark where they are.
TEST_F(StdFilesTest, SeeksPastFourGibibytes) {
  const fs::path path = root_ / "large.dat";
  constexpr std::uint64_t kHole = 0x1'0000'0000ull + 0x10;
  { std::ofstream(path, std::ios::binary).put('\0'); }
  fs::resize_file(path, kHole);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write("ABCDEFGH", 8);
  }
  StdFileSystem files;
  const auto file = files.openRead(utf8FromPath(path));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), kHole + 8);
  std::array<std::uint8_t, 4> bytes{};
  ASSERT_TRUE(file->seek(kHole + 2));
  EXPECT_EQ(file->read(bytes), 4u);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{'C', 'D', 'E', 'F'}));
}

}  // namespace
}  // namespace vantix
