// SPDX-License-Identifier: MIT
// The command-line program run as a process, against emulated devices.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/portable/utf8_path.h"
#include "process_runner.h"
#include "sim/image_builder.h"
#include "sim/rom_image_builder.h"

namespace vantix {
namespace {

using test::ProgramRun;

/// Runs the program with `args`, feeding `input` to its standard input, with `env` added to
/// the environment.
ProgramRun runCli(const std::vector<std::string>& args, const std::string& input = "",
                  const std::vector<std::string>& env = {}) {
  static const std::string program = test::besideThisProgram(VANTIX_CLI_PROGRAM);
  return test::runProgram(program, args, input, env);
}

class CliProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vantix-cli-test-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  /// Writes `bytes` to `name` (UTF-8, may hold a folder) below the test's folder; returns the
  /// file's path in UTF-8.
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = dir_ / pathFromUtf8(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return utf8FromPath(path);
  }
  std::vector<std::uint8_t> readBack() {
    std::ifstream file(dir_ / "readback.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  std::string readBackEnv() {
    return "VANTIX_EMULATE_READBACK=" + utf8FromPath(dir_ / "readback.bin");
  }

  std::filesystem::path dir_;
};

bool startsWith(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

TEST_F(CliProgramTest, ListNamesEachModelsFamily) {
  const struct {
    const char* model;
    const char* line;
  } cases[] = {{"rom", "sim:hidraw0 1209:3209 3209\n"},
               {"packet", "sim:hidraw0 1209:5750 default\n"},
               {"jl", "sim:hidraw0 1209:3208 3208\n"},
               {"receiver", "sim:hidraw0 1209:3109 3109\n"},
               {"handover", "sim:hidraw0 1209:2007 2007\n"}};
  for (const auto& c : cases) {
    const ProgramRun run = runCli({"--emulate", c.model, "list"});
    EXPECT_EQ(run.exitCode, 0) << c.model;
    EXPECT_EQ(run.out, c.line);
  }
  const ProgramRun json = runCli({"--emulate", "rom", "list", "--json"});
  const auto parsed = nlohmann::json::parse(json.out);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0]["path"], "sim:hidraw0");
  EXPECT_EQ(parsed[0]["vendor"], "1209");
  EXPECT_EQ(parsed[0]["product"], "3209");
  EXPECT_EQ(parsed[0]["family"], "3209");
}

TEST_F(CliProgramTest, InfoReadsBothHeaders) {
  sim::JlImageRecipe recipe;
  recipe.version = 137;
  recipe.beta = 2;
  recipe.payload = sim::patternPayload(4096);
  const std::string jl = write("jl.dat", sim::buildJlImage(recipe));
  const ProgramRun run = runCli({"info", jl, "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto info = nlohmann::json::parse(run.out);
  EXPECT_EQ(info["image_header"]["version"], 137);
  EXPECT_EQ(info["image_header"]["beta"], 2);
  EXPECT_EQ(info["image_header"]["fileContent"], 4096);
  EXPECT_EQ(info["image_header"]["pid"], "0x3013");
  EXPECT_EQ(info["image_header"]["whole_payload"], true);

  const std::string rom = write("rom.dat", sim::buildRomImage(sim::RomImageRecipe{}));
  const auto romInfo = nlohmann::json::parse(runCli({"info", rom, "--json"}).out);
  EXPECT_EQ(romInfo["rom_image"]["layouts"]["ordinary"]["usable"], true);
  EXPECT_EQ(runCli({"info", rom}).exitCode, 0);

  // A ROM image without a block size reads, but is usable in no layout.
  auto broken = sim::buildRomImage(sim::RomImageRecipe{});
  writeLe32(broken, 12, 0);
  const auto brokenInfo =
      nlohmann::json::parse(runCli({"info", write("b.dat", broken), "--json"}).out);
  EXPECT_EQ(brokenInfo["rom_image"]["blocks"], 0);
  EXPECT_EQ(brokenInfo["rom_image"]["layouts"]["ordinary"]["usable"], false);
  EXPECT_EQ(brokenInfo["rom_image"]["layouts"]["0x0183"]["usable"], false);

  EXPECT_EQ(runCli({"info", utf8FromPath(dir_ / "missing.dat")}).exitCode, 1);
  const ProgramRun tiny = runCli({"info", write("tiny.dat", std::vector<std::uint8_t>(10, 0))});
  EXPECT_EQ(tiny.exitCode, 1);
  EXPECT_NE(tiny.err.find("too short"), std::string::npos);
}

struct UpdateCase {
  const char* model;
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> expectedOnDevice;
};

/// The block data of a ROM image: what the device's flash holds from block 0 on after an update.
std::vector<std::uint8_t> romData(const std::vector<std::uint8_t>& image, std::uint32_t blocks) {
  return {image.begin() + 64 + 4 * blocks, image.end()};
}

std::vector<UpdateCase> updateCases() {
  std::vector<UpdateCase> cases;
  const auto romImage = sim::buildRomImage(sim::RomImageRecipe{});
  cases.push_back({"rom", romImage, romData(romImage, 40)});
  const auto rom0183Image = sim::buildRomImage(sim::RomImageRecipe::forLayout(16, 40));
  cases.push_back({"rom-0183", rom0183Image, romData(rom0183Image, 40)});

  sim::JlImageRecipe packet;
  packet.version = 0x0200;
  packet.payload = sim::patternPayload(1000, 3);
  cases.push_back({"packet", sim::buildJlImage(packet), packet.payload});
  cases.push_back({"handover", sim::buildJlImage(packet), packet.payload});

  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(10000, 4);
  cases.push_back({"jl", sim::buildJlImage(jl), jl.payload});
  cases.push_back({"receiver", sim::buildJlImage(jl), jl.payload});
  cases.push_back({"jl-boot", sim::buildJlImage(jl), jl.payload});
  // The device in its normal firmware keeps its version word inside the application, at
  // 0x08014034; the image leaves those four bytes erased for it.
  sim::JlImageRecipe normal = jl;
  std::fill_n(normal.payload.begin() + 0x34, 4, 0xFF);
  std::vector<std::uint8_t> normalOnDevice = normal.payload;
  writeLe32(normalOnDevice, 0x34, normal.version);
  cases.push_back({"jl-normal", sim::buildJlImage(normal), normalOnDevice});
  return cases;
}

TEST_F(CliProgramTest, UpdateEveryFamilyToTheEnd) {
  for (const UpdateCase& c : updateCases()) {
    SCOPED_TRACE(c.model);
    const std::string image = write(std::string(c.model) + ".dat", c.image);
    const ProgramRun run = runCli({"--emulate", c.model, "update", image}, "y\n", {readBackEnv()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Vantix Update v2.12: Firmware upgraded!\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("progress "), std::string::npos);
    EXPECT_TRUE(startsWith(readBack(), c.expectedOnDevice));
  }
}

// Image paths reach the program in UTF-8 (UTF-16 on Windows) whatever the folder's name.
TEST_F(CliProgramTest, ImageUnderAChineseFolder) {
  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(3000, 5);
  const std::string image = write("固件 更新/接收器 固件.dat", sim::buildJlImage(jl));
  const ProgramRun info = runCli({"info", image, "--json"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(nlohmann::json::parse(info.out)["file"], image);
  const ProgramRun run =
      runCli({"--emulate", "receiver", "update", image, "--yes"}, "", {readBackEnv()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Vantix Update v2.12: Firmware upgraded!\n"), std::string::npos)
      << run.out;
  EXPECT_TRUE(startsWith(readBack(), jl.payload));
}

TEST_F(CliProgramTest, CancelSendsNothingAndAnswersThree) {
  const auto image = sim::buildRomImage(sim::RomImageRecipe{});
  const ProgramRun run =
      runCli({"--emulate", "rom", "update", write("rom.dat", image)}, "n\n", {readBackEnv()});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.out.find("Vantix Update v2.12: New firmware 1.12 and current is 1.10"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(startsWith(readBack(), romData(image, 40)));
}

TEST_F(CliProgramTest, ChineseTextsAndASilentDevice) {
  sim::JlImageRecipe packet;
  packet.payload = sim::patternPayload(500);
  const std::string image = write("packet.dat", sim::buildJlImage(packet));
  const ProgramRun zh = runCli({"--lang", "zh", "--emulate", "packet", "update", image, "--yes"});
  EXPECT_EQ(zh.exitCode, 0);
  EXPECT_NE(zh.out.find("Vantix Update v2.12: 升级新固件 2.74 当前版本为 2.72"), std::string::npos)
      << zh.out;
  EXPECT_NE(zh.out.find("Vantix Update v2.12: 升级成功。"), std::string::npos);

  // The device answers the probe, then falls silent: the run ends within its time-out.
  const ProgramRun silent =
      runCli({"--emulate", "packet", "update", image, "--yes", "--timeout", "1"}, "",
             {"VANTIX_EMULATE_SILENT_AFTER=1"});
  EXPECT_EQ(silent.exitCode, 5);
  EXPECT_NE(silent.err.find("Timed out"), std::string::npos);
}

TEST_F(CliProgramTest, UsageErrorsAndNoDevice) {
  EXPECT_EQ(runCli({"frobnicate"}).exitCode, 2);
  EXPECT_EQ(runCli({"--emulate", "toaster", "list"}).exitCode, 2);
  EXPECT_EQ(runCli({"update"}).exitCode, 2);
  const ProgramRun version = runCli({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.out.find("vantix-update-cli 2.12"), std::string::npos);
  EXPECT_EQ(runCli({"--help"}).exitCode, 0);
  // A receiver that is not ready: the window's button would stay disabled.
  // (The machine's own devices: none of ours on a build machine.)
  const ProgramRun none =
      runCli({"update", write("x.dat", std::vector<std::uint8_t>(64, 0)), "--yes"});
  EXPECT_EQ(none.exitCode, 4);
  EXPECT_NE(none.err.find("No device found"), std::string::npos);
}

}  // namespace
}  // namespace vantix
