// SPDX-License-Identifier: MIT
// `update --all` on a bench of units that run different versions: the versions decide before
// anything is asked or sent. A unit that has the image's version is up to date; one whose
// firmware is newer than the image, or whose version is unknown, is refused unless the option
// allows it. A refused unit is neither asked about nor written to, and the summary, the JSON and
// the exit status count it as refused, not failed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/machine.h"
#include "device/device_table.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"
#include "platform/portable/utf8_path.h"
#include "sim/image_builder.h"
#include "sim/packet_device.h"
#include "sim/receiver_device.h"
#include "sim/sim_bus.h"
#include "support/fixed_language.h"
#include "support/recording_debug.h"

namespace vantix {
namespace {

/// The version word of a unit that has none stored.
constexpr std::uint32_t kNoVersion = 0xFFFFFFFF;
struct Unit {
  std::uint32_t version;  ///< 0x0100 is 2.56, 0x0110 2.72
  bool notReady = false;  ///< instead a receiver that says it cannot take an update now
};

/// Packet units on an emulated bus, in the order given, and a file of the image of version
/// 2.61; the real clock and files, as `--emulate` has (several runs at once each wait on it).
class BenchMachine final : public cli::Machine {
 public:
  explicit BenchMachine(const std::vector<Unit>& units) {
    for (const Unit& unit : units) {
      if (unit.notReady) {
        sim::ReceiverConfig receiver;
        receiver.status = 0x3012;
        bus_.plug(MakerVendorId, receiver.productId, sim::makeReceiverDevice(receiver));
        devices.push_back(nullptr);
        continue;
      }
      sim::PacketDeviceConfig config;
      config.version = unit.version;
      devices.push_back(std::make_shared<sim::PacketDevice>(config));
      bus_.plug(MakerVendorId, 0x5750, devices.back());
    }
    sim::JlImageRecipe recipe;
    recipe.version = 0x0105;
    recipe.payload = sim::patternPayload(0x1000, 3);
    const std::vector<std::uint8_t> bytes = sim::buildJlImage(recipe);
    // One file per machine: ctest runs the tests of this program side by side.
    image_ = std::filesystem::temp_directory_path() /
             ("vantix-bench-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".dat");
    std::ofstream(image_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  ~BenchMachine() override {
    std::error_code ignored;
    std::filesystem::remove(image_, ignored);
  }
  BenchMachine(const BenchMachine&) = delete;
  BenchMachine& operator=(const BenchMachine&) = delete;
  std::string imagePath() const { return utf8FromPath(image_); }
  HidBus& bus() override { return bus_; }
  DeviceNotices& notices() override { return bus_; }
  Clock& clock() override { return clock_; }
  FileSystem& files() override { return files_; }
  void attach(cli::CliLoop&) override {}
  bool emulated() const override { return true; }

  /// The packet units, in the order given (none for the receiver).
  std::vector<std::shared_ptr<sim::PacketDevice>> devices;

 private:
  RealClock clock_;
  sim::SimBus bus_{clock_};
  StdFileSystem files_;
  std::filesystem::path image_;
};

struct Said {
  int exitCode = -1;
  std::string out;
  std::string err;
};

/// `update IMAGE --all --yes` with `options` on `machine`.
Said updateAll(BenchMachine& machine, cli::UpdateOptions options, bool chinese = false) {
  test::FixedUiLanguage language(chinese ? UiLanguageId::ChinesePrc : UiLanguageId::English);
  test::RecordingDebugOutput debug;
  options.imagePath = machine.imagePath();
  options.all = true;
  options.assumeYes = true;
  options.noHistory = true;
  Said said;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  said.exitCode = cli::runUpdate(machine, language, debug, options);
  said.err = ::testing::internal::GetCapturedStderr();
  said.out = ::testing::internal::GetCapturedStdout();
  return said;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each row: the units, the options, what the summary says, which units were written to and
// the exit status. A refusal ranks below a unit that is not ready (and below a failure or a
// time-out), above a cancel; its own status is a failure's, 1.
TEST(BenchVersionsTest, TheVersionsDecideBeforeAnythingIsAskedOrSent) {
  const struct {
    const char* name;
    std::vector<Unit> units;
    bool allowOlder;
    std::vector<std::string> lines;
    std::vector<bool> written;
    int exitCode;
  } cases[] = {
      {"an older image for the second",
       {{0x0100}, {0x0110}},
       false,
       {"sim:hidraw0: updated\n",
        "sim:hidraw1: Refused: the image's version 2.61 is older than the device's 2.72 "
        "(--allow-older allows it).\n",
        "sim:hidraw1: not updated, refused: older (use --allow-older)\n",
        "1 of 2 devices updated, 1 refused.\n"},
       {true, false},
       1},
      {"--allow-older",
       {{0x0100}, {0x0110}},
       true,
       {"sim:hidraw0: updated\n", "sim:hidraw1: updated\n", "2 of 2 devices updated.\n"},
       {true, true},
       0},
      {"a unit that tells no version",
       {{kNoVersion}, {0x0100}},
       false,
       {"sim:hidraw0: not updated, refused: its version is unknown (use --allow-older)\n",
        "sim:hidraw1: updated\n", "1 of 2 devices updated, 1 refused.\n"},
       {false, true},
       1},
      {"refused beside a unit that is not ready",
       {{0x0110}, {0, true}},
       false,
       {"sim:hidraw0: not updated, refused: older (use --allow-older)\n",
        "sim:hidraw1: not ready, not updated\n", "0 of 2 devices updated, 1 refused.\n"},
       {false, false},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BenchMachine machine(c.units);
    cli::UpdateOptions options;
    options.allowOlder = c.allowOlder;
    const Said said = updateAll(machine, options);
    const std::string all = said.out + said.err;
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(contains(all, line)) << line << "\n" << all;
    }
    EXPECT_FALSE(contains(all, "failed")) << all;
    for (std::size_t i = 0; i < c.written.size(); ++i) {
      if (machine.devices[i] != nullptr) {
        EXPECT_EQ(machine.devices[i]->startRequests() > 0, c.written[i]) << "unit " << i;
      }
    }
    EXPECT_EQ(said.exitCode, c.exitCode) << all;
  }
}

// --json counts the refused units on their own, and each says why in its record; the summary is
// in Chinese for a Chinese user.
TEST(BenchVersionsTest, JsonAndChineseSayTheRefusal) {
  BenchMachine machine({{0x0100}, {0x0110}});
  cli::UpdateOptions options;
  options.json = true;
  const Said said = updateAll(machine, options, true);
  const nlohmann::json run = nlohmann::json::parse(said.out);
  EXPECT_EQ(run["updated"], 1);
  EXPECT_EQ(run["for_image"], 2);
  EXPECT_EQ(run["refused"], 1);
  EXPECT_EQ(run["exit_code"], 1);
  EXPECT_EQ(run["devices"][1]["outcome"], "skipped");
  EXPECT_EQ(run["devices"][1]["reason"], "refused_older");
  EXPECT_EQ(run["devices"][1]["exit_code"], 1);
  EXPECT_EQ(run["devices"][1]["version_before"], "2.72");
  EXPECT_EQ(run["devices"][1]["image_version"], "2.61");
  EXPECT_TRUE(contains(said.err, "sim:hidraw1：未更新，已拒绝：映像较旧（使用 --allow-older）\n"))
      << said.err;
  EXPECT_TRUE(contains(said.err, "已更新 1 个设备（共 2 个适用），1 个已拒绝。\n")) << said.err;
}

}  // namespace
}  // namespace vantix
