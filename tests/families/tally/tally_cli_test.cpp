// SPDX-License-Identifier: MIT
// The command line serves the tally family once it is registered: `list` names the device with
// its kind and version, and `update` writes an image of the tally format to it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/machine.h"
#include "device/device_table.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"
#include "sim/image_builder.h"
#include "sim/sim_bus.h"
#include "support/fixed_language.h"
#include "support/recording_debug.h"
#include "tally_family.h"

namespace vantix::tally {
namespace {

/// One tally device on an emulated bus, with the real clock and files, as `--emulate` has.
class TallyMachine final : public cli::Machine {
 public:
  TallyMachine() { bus_.plug(MakerVendorId, kProductId, device); }
  HidBus& bus() override { return bus_; }
  DeviceNotices& notices() override { return bus_; }
  Clock& clock() override { return clock_; }
  FileSystem& files() override { return files_; }
  void attach(cli::CliLoop&) override {}

  std::shared_ptr<TallyDevice> device = std::make_shared<TallyDevice>(0x0069);

 private:
  RealClock clock_;
  sim::SimBus bus_{clock_};
  StdFileSystem files_;
};

/// Writes a tally image of `payload` to a temporary file and updates the device with it, as
/// `update FILE --yes` does; the exit code, standard output and standard error.
struct UpdateRun {
  int exitCode = -1;
  std::string said;
  std::string warned;
};
UpdateRun updateWith(TallyMachine& machine, UiLanguage& language,
                     const std::vector<std::uint8_t>& payload) {
  // One file per test and process: ctest runs the tests of this file side by side.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("vantix-tally-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".dat");
  {
    const std::vector<std::uint8_t> image = buildImage(0x0070, payload);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
  }
  cli::UpdateOptions options;
  options.imagePath = file.string();
  options.assumeYes = true;
  options.noHistory = true;
  test::RecordingDebugOutput debug;
  UpdateRun run;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run.exitCode = cli::runUpdate(machine, language, debug, options);
  run.warned = ::testing::internal::GetCapturedStderr();
  run.said = ::testing::internal::GetCapturedStdout();
  std::filesystem::remove(file);
  return run;
}

TEST(TallyCommandLineTest, ListAndUpdate) {
  registerTally();
  test::FixedUiLanguage english;
  TallyMachine machine;

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(cli::runList(machine, english, true), 0);
  const std::string listed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(listed.find("\"tally_counter\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("\"1.05\""), std::string::npos) << listed;
  // The text list calls it by the words its family gives.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(cli::runList(machine, english, false), 0);
  const std::string text = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find(" tally counter, version 1.05"), std::string::npos) << text;

  const std::vector<std::uint8_t> payload = sim::patternPayload(500, 3);
  const auto [exitCode, said, warned] = updateWith(machine, english, payload);
  EXPECT_EQ(exitCode, 0) << said << warned;
  EXPECT_NE(said.find("Firmware upgraded!"), std::string::npos) << said;
  // A family that cannot tell the version after an update: a warning, not a failure.
  EXPECT_NE(warned.find("Warning: devices of this kind do not tell their version after an "
                        "update; the new version is not verified."),
            std::string::npos)
      << warned;
  EXPECT_EQ(said.find("verified"), std::string::npos) << said;
  EXPECT_EQ(machine.device->memory(), payload);
  EXPECT_TRUE(machine.device->finished());
}

// A failure in words that no front end knows (the family's own) still goes where failures go:
// the command line decides the stream and the exit code by what the run told, never by its text.
TEST(TallyCommandLineTest, AFailureInTheFamilysOwnWordsIsAFailure) {
  registerTally();
  test::FixedUiLanguage english;
  TallyMachine machine;
  machine.device->refusesTheSum = true;

  const auto [exitCode, said, warned] = updateWith(machine, english, sim::patternPayload(200, 7));
  EXPECT_EQ(exitCode, 1) << said << warned;
  EXPECT_NE(warned.find(std::string("Tally: ") + kRefusedCountText), std::string::npos) << warned;
  EXPECT_EQ(said.find(kRefusedCountText), std::string::npos) << said;
  EXPECT_EQ(said.find("Firmware upgraded!"), std::string::npos) << said;
}

}  // namespace
}  // namespace vantix::tally
