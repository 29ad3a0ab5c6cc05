// SPDX-License-Identifier: MIT
// The command line knows the abacus family once it is registered, from its folder alone:
// `info IMAGE` and `info DIR` name its kinds of image, `update --images DIR` picks the image for
// the device's frame, `list` names the device and `update` writes an image to it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "abacus_family.h"
#include "cli/commands.h"
#include "cli/image_folder.h"
#include "cli/machine.h"
#include "device/device_table.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"
#include "sim/image_builder.h"
#include "sim/sim_bus.h"
#include "support/fixed_language.h"
#include "support/recording_debug.h"

namespace vantix::abacus {
namespace {

/// One wide-frame abacus on an emulated bus, with the real files, as `--emulate` has.
class AbacusMachine final : public cli::Machine {
 public:
  AbacusMachine() { bus_.plug(MakerVendorId, kProductId, device); }
  HidBus& bus() override { return bus_; }
  DeviceNotices& notices() override { return bus_; }
  Clock& clock() override { return clock_; }
  FileSystem& files() override { return files_; }
  void attach(cli::CliLoop&) override {}

  std::shared_ptr<AbacusDevice> device = std::make_shared<AbacusDevice>(0x0069, kWideFrame);

 private:
  RealClock clock_;
  sim::SimBus bus_{clock_};
  StdFileSystem files_;
};

/// What a command printed and how it ended.
struct Said {
  int exitCode = -1;
  std::string out;
  std::string err;
};
template <class Command>
Said capture(Command command) {
  Said said;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  said.exitCode = command();
  said.err = ::testing::internal::GetCapturedStderr();
  said.out = ::testing::internal::GetCapturedStdout();
  return said;
}

class AbacusCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerAbacus();
    // One folder per test and process: ctest runs the tests side by side.
    folder_ = std::filesystem::temp_directory_path() /
              ("vantix-abacus-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder_ / "images");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path file = folder_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }

  std::filesystem::path folder_;
  StdFileSystem files_;
};

TEST_F(AbacusCommandLineTest, InfoListAndUpdateKnowTheFamily) {
  test::FixedUiLanguage english;
  test::FixedUiLanguage chinese(UiLanguageId::ChinesePrc);
  const std::vector<std::uint8_t> widePayload = sim::patternPayload(300, 4);
  // The narrow frame's image is newer, but only the wide one's is for a wide abacus.
  const std::string wide = write("images/wide.dat", buildImage(0x0082, kWideFrame, widePayload));
  write("images/narrow.dat", buildImage(0x00C8, kNarrowFrame, sim::patternPayload(300, 5)));
  const std::string folder = (folder_ / "images").string();

  // info IMAGE: the kind of image, in the family's words and in both languages.
  const Said text =
      capture([&] { return cli::runInfo(files_, english, wide, false, stdout, stderr); });
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("Fits: abacuses (wide frame)\n"), std::string::npos) << text.out;
  const Said zh =
      capture([&] { return cli::runInfo(files_, chinese, wide, false, stdout, stderr); });
  EXPECT_NE(zh.out.find("算盘（宽框）"), std::string::npos) << zh.out;
  const Said json =
      capture([&] { return cli::runInfo(files_, english, wide, true, stdout, stderr); });
  EXPECT_EQ(nlohmann::json::parse(json.out)["fits"], nlohmann::json::array({"abacus_wide"}));

  // info DIR: what each file is for.
  const Said dir =
      capture([&] { return cli::runInfoFolder(files_, english, folder, false, stdout, stderr); });
  EXPECT_EQ(dir.out, "narrow.dat: abacus_narrow 2.00\nwide.dat: abacus_wide 1.30\n");

  AbacusMachine machine;
  // list: the device by its family's words, with its version.
  const Said listed = capture([&] { return cli::runList(machine, english, false); });
  EXPECT_NE(listed.out.find(" abacus, version 1.05"), std::string::npos) << listed.out;

  test::RecordingDebugOutput debug;
  // update --images DIR: the image made for the device's frame, not the newest.
  cli::UpdateOptions fromFolder;
  fromFolder.imagesDir = folder;
  fromFolder.assumeYes = true;
  fromFolder.noHistory = true;
  const Said chosen = capture([&] { return cli::runUpdate(machine, english, debug, fromFolder); });
  EXPECT_EQ(chosen.exitCode, 0) << chosen.out << chosen.err;
  EXPECT_NE(chosen.out.find("wide.dat"), std::string::npos) << chosen.out;
  EXPECT_EQ(machine.device->memory(), widePayload);

  // update IMAGE: the narrow frame's image is refused for it, and nothing is sent.
  AbacusMachine fresh;
  cli::UpdateOptions narrow;
  narrow.imagePath = (folder_ / "images" / "narrow.dat").string();
  narrow.assumeYes = true;
  narrow.noHistory = true;
  const Said refused = capture([&] { return cli::runUpdate(fresh, english, debug, narrow); });
  EXPECT_NE(refused.exitCode, 0) << refused.out << refused.err;
  EXPECT_TRUE(fresh.device->memory().empty());
  cli::UpdateOptions byName = narrow;
  byName.imagePath = wide;
  const Said updated = capture([&] { return cli::runUpdate(fresh, english, debug, byName); });
  EXPECT_EQ(updated.exitCode, 0) << updated.out << updated.err;
  EXPECT_NE(updated.out.find("Firmware upgraded!"), std::string::npos) << updated.out;
  EXPECT_EQ(fresh.device->memory(), widePayload);
}

}  // namespace
}  // namespace vantix::abacus
