// SPDX-License-Identifier: MIT
// The command-line program run as a process, against emulated devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "common/bytes.h"
#include "platform/portable/utf8_path.h"
#include "process_runner.h"
#include "sim/emulated_models.h"
#include "sim/image_builder.h"
#include "sim/rom_device.h"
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
  /// The environment that makes the program tell how many reports it sent (see sent()).
  std::string reportsEnv() { return "VANTIX_EMULATE_REPORTS=" + utf8FromPath(dir_ / "reports"); }
  /// The number of reports the last run with reportsEnv() sent to the emulated devices.
  long sent() {
    std::ifstream file(dir_ / "reports");
    long count = -1;
    file >> count;
    return count;
  }

  std::filesystem::path dir_;
};

bool startsWith(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

/// The numbers of the lines "progress N" (or "progress ID N" for `id`) of `err`, in order.
std::vector<int> progressOf(const std::string& err, const std::string& id = "") {
  const std::string start = id.empty() ? "progress " : "progress " + id + " ";
  std::vector<int> shown;
  for (std::size_t at = err.find(start); at != std::string::npos; at = err.find(start, at + 1)) {
    if (at == 0 || err[at - 1] == '\n') {
      shown.push_back(std::stoi(err.substr(at + start.size())));
    }
  }
  return shown;
}

/// Progress that only goes forward, and reaches 100 only at its end, when `full`.
void expectForwardProgress(const std::vector<int>& shown, bool full) {
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()) &&
              std::adjacent_find(shown.begin(), shown.end()) == shown.end())
      << ::testing::PrintToString(shown);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 100), full ? 1 : 0)
      << ::testing::PrintToString(shown);
}

TEST_F(CliProgramTest, ListTellsWhatEachDeviceIsWithItsVersionAndReadiness) {
  const ProgramRun run = runCli({"--emulate", "rom,packet,jl,receiver,handover,rom-0183", "list"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "sim:hidraw0 1209:3209 controller (ROM commands), version 1.10, ready, USB port "
            "sim:port0\n"
            "sim:hidraw1 1209:5750 controller in its boot loader (packet protocol), version "
            "2.72, ready, USB port sim:port1\n"
            "sim:hidraw2 1209:3208 jl controller, version 2.72, ready, USB port sim:port2\n"
            "sim:hidraw3 1209:3109 2.4 GHz receiver, version 2.72, ready, USB port sim:port3\n"
            "sim:hidraw4 1209:2007 controller that restarts in its boot loader to update, not "
            "asked, USB port sim:port4\n"
            "sim:hidraw5 1209:3209 controller (ROM commands), version 1.10, ready, layout "
            "0x0183, USB port sim:port5\n");

  const ProgramRun json = runCli({"--emulate", "rom,handover,packet", "list", "--json"});
  const auto parsed = nlohmann::json::parse(json.out);
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0]["protocol"], "rom");
  EXPECT_EQ(parsed[0]["layout"], "ordinary");
  EXPECT_EQ(parsed[1]["protocol"], "handover");
  EXPECT_EQ(parsed[2]["protocol"], "packet");
  EXPECT_TRUE(parsed[2]["layout"].is_null());
  EXPECT_EQ(parsed[0]["id"], "sim:hidraw0");
  EXPECT_EQ(parsed[0]["path"], "sim:hidraw0");
  EXPECT_EQ(parsed[0]["port_path"], "sim:port0");
  EXPECT_EQ(parsed[0]["vendor"], "1209");
  EXPECT_EQ(parsed[0]["product"], "3209");
  EXPECT_EQ(parsed[0]["product_line"], "3209");
  EXPECT_EQ(parsed[0]["family"], "rom");
  EXPECT_EQ(parsed[0]["protocol"], "rom");
  EXPECT_EQ(parsed[0]["kind"], "rom_controller");
  EXPECT_EQ(parsed[0]["version"], "1.10");
  EXPECT_EQ(parsed[0]["ready"], true);
  EXPECT_EQ(parsed[1]["probed"], false);
  EXPECT_TRUE(parsed[1]["version"].is_null());
}

// A ROM-command device that tells the version word of erased memory (0xFFFF), as one an update
// was cut off from does in its update mode: the list says its update was interrupted instead of
// a version, in both languages, and the JSON form adds "interrupted" with no version.
TEST_F(CliProgramTest, ListCallsADeviceThatTellsErasedFirmwareInterrupted) {
  const std::string head =
      "{\"recording\":\"vantix-update\",\"version\":\"2.12.0\",\"format\":1}\n";
  const std::string ids = R"("vendorId":4617,"productId":12809,"port":"sim:port0")";
  // A report: its id and its 64 bytes in hexadecimal, zeros behind the ones given.
  const auto event = [&](const char* kind, const std::string& report) {
    return "{\"t\":0,\"event\":\"" + std::string(kind) + "\"," + ids + ",\"report\":\"" + report +
           std::string(130 - report.size(), '0') + "\"}\n";
  };
  const auto recording = [&](const std::string& version) {
    const std::string text =
        head + event("out", "00a5e15a1e") + event("in", "00a5e15a1e0184" + version);
    return write("rom-" + version + ".jsonl", std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  const std::string erased = "replay:" + recording("ffff");

  EXPECT_EQ(runCli({"--emulate", erased, "list"}).out,
            "sim:hidraw0 1209:3209 controller (ROM commands), update interrupted, ready, USB "
            "port sim:port0\n");
  EXPECT_EQ(runCli({"--lang", "zh", "--emulate", erased, "list"}).out,
            "sim:hidraw0 1209:3209 手柄（ROM 命令），更新已中断，可以更新，USB 端口 sim:port0\n");
  const auto listed = nlohmann::json::parse(runCli({"--emulate", erased, "list", "--json"}).out);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["interrupted"], true);
  EXPECT_TRUE(listed[0]["version"].is_null());
  EXPECT_EQ(listed[0]["ready"], true);

  // The same recording with a version: nothing interrupted.
  const auto whole = nlohmann::json::parse(
      runCli({"--emulate", "replay:" + recording("0110"), "list", "--json"}).out);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0]["interrupted"], false);
  EXPECT_EQ(whole[0]["version"], "1.10");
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
  EXPECT_EQ(info["image_header"]["file_content"], 4096);
  EXPECT_EQ(info["image_header"]["payload_length"], 4096);
  EXPECT_EQ(info["image_header"]["pid"], "0x3013");
  EXPECT_EQ(info["image_header"]["whole_payload"], true);

  const std::string rom = write("rom.dat", sim::buildRomImage(sim::RomImageRecipe{}));
  const auto romInfo = nlohmann::json::parse(runCli({"info", rom, "--json"}).out);
  // Each layout takes only the block size of its own pieces.
  EXPECT_EQ(romInfo["rom_image"]["layouts"]["ordinary"]["usable"], true);
  EXPECT_EQ(romInfo["rom_image"]["layouts"]["0x0183"]["usable"], false);
  const auto rom0183Info = nlohmann::json::parse(
      runCli({"info",
              write("rom0183.dat", sim::buildRomImage(sim::RomImageRecipe::forLayout(16, 40))),
              "--json"})
          .out);
  EXPECT_EQ(rom0183Info["rom_image"]["layouts"]["ordinary"]["usable"], false);
  EXPECT_EQ(rom0183Info["rom_image"]["layouts"]["0x0183"]["usable"], true);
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
  /// The version the device tells when it is asked again after the update.
  const char* now;
};

/// The block data of a ROM image: what the device's flash holds from block 0 on after an update.
std::vector<std::uint8_t> romData(const std::vector<std::uint8_t>& image, std::uint32_t blocks) {
  return {image.begin() + 64 + 4 * blocks, image.end()};
}

std::vector<UpdateCase> updateCases() {
  std::vector<UpdateCase> cases;
  const auto romImage = sim::buildRomImage(sim::RomImageRecipe{});
  cases.push_back({"rom", romImage, romData(romImage, 40), "1.12"});
  const auto rom0183Image = sim::buildRomImage(sim::RomImageRecipe::forLayout(16, 40));
  cases.push_back({"rom-0183", rom0183Image, romData(rom0183Image, 40), "1.12"});

  sim::JlImageRecipe packet;
  packet.version = 0x0200;
  packet.payload = sim::patternPayload(1000, 3);
  cases.push_back({"packet", sim::buildJlImage(packet), packet.payload, "5.12"});
  cases.push_back({"handover", sim::buildJlImage(packet), packet.payload, "5.12"});

  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(10000, 4);
  // The application keeps its version word where the device is asked for it.
  jl = sim::keepingItsVersion(jl);
  cases.push_back({"jl", sim::buildJlImage(jl), jl.payload, "2.74"});
  // The receiver restarts as the jl controller, which is asked.
  cases.push_back({"receiver", sim::buildJlImage(jl), jl.payload, "2.74"});
  cases.push_back({"jl-boot", sim::buildJlImage(jl), jl.payload, "2.74"});
  // The device in its normal firmware keeps its version word inside the application, at
  // 0x08014034; the image leaves those four bytes erased for it.
  sim::JlImageRecipe normal = jl;
  std::fill_n(normal.payload.begin() + 0x34, 4, 0xFF);
  std::vector<std::uint8_t> normalOnDevice = normal.payload;
  writeLe32(normalOnDevice, 0x34, normal.version);
  cases.push_back({"jl-normal", sim::buildJlImage(normal), normalOnDevice, "2.74"});
  return cases;
}

TEST_F(CliProgramTest, UpdateEveryFamilyToTheEnd) {
  for (const UpdateCase& c : updateCases()) {
    SCOPED_TRACE(c.model);
    const std::string image = write(std::string(c.model) + ".dat", c.image);
    const ProgramRun run =
        runCli({"--emulate", c.model, "update", image, "--yes"}, "", {readBackEnv()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The fixed success text, then what the device tells when it is asked again.
    EXPECT_NE(run.out.find(std::string("Vantix Update v2.12: Firmware upgraded!\nnow ") + c.now +
                           ", verified\n"),
              std::string::npos)
        << run.out;
    expectForwardProgress(progressOf(run.err), true);
    EXPECT_TRUE(startsWith(readBack(), c.expectedOnDevice));
  }
}

/// A ROM image of version 1.12 whose application keeps `appVersion` (digit-coded) where the
/// device reads it once it runs the application.
std::vector<std::uint8_t> romImageKeeping(std::uint16_t appVersion) {
  sim::RomImageRecipe recipe;
  recipe.data = sim::patternPayload(std::size_t{recipe.blocks} * recipe.blockSize, 1);
  writeLe16(recipe.data, sim::kRomAppVersionOffset, appVersion);
  return sim::buildRomImage(recipe);
}

/// The records of a history file, one JSON object a line.
std::vector<nlohmann::json> historyRecords(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<nlohmann::json> records;
  for (std::string line; std::getline(in, line);) {
    records.push_back(nlohmann::json::parse(line));
  }
  return records;
}

// A device that tells another version than the image's when it is asked again has not taken
// the update: no success is said, the run fails with both versions and what to do, and
// --json, the exit code and the history say so.
TEST_F(CliProgramTest, ADeviceThatKeepsItsOldVersionIsAFailure) {
  const std::string image = write("stale.dat", romImageKeeping(0x0110));
  const ProgramRun run =
      runCli({"--emulate", "rom", "update", image, "--yes", "--json"}, "",
             {"VANTIX_HISTORY=on", "VANTIX_HISTORY_FILE=" + utf8FromPath(dir_ / "h.jsonl")});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(run.err.find("Firmware upgraded!"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Plug the device out and in, and update it again."), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("After the update the device reports version 1.10, not the image's "
                         "1.12: the device does not hold the image; the update failed."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find(", verified"), std::string::npos) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["outcome"], "failed");
  EXPECT_EQ(json["reason"], "version_differs");
  EXPECT_EQ(json["version_after"], "1.10");
  EXPECT_EQ(json["exit_code"], 1);
  const std::vector<nlohmann::json> records = historyRecords(dir_ / "h.jsonl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["outcome"], "failed");
  EXPECT_EQ(records[0]["reason"], "version_differs");

  // In Chinese, the line of a verified update.
  const ProgramRun zh = runCli({"--lang", "zh", "--emulate", "rom", "update",
                                write("rom.dat", romImageKeeping(0x0112)), "--yes"});
  EXPECT_EQ(zh.exitCode, 0) << zh.err;
  EXPECT_NE(zh.out.find("升级成功。\n现为 1.12，已验证\n"), std::string::npos) << zh.out;
}

// A device gone after the last report of its update is waited for as one that restarts, for
// at most --timeout (30 s without it): with --timeout 1 the wait ends before its line would be
// said (after 2 s), with --timeout 3 after it. Either way the check's own end comes first, not
// the time-out's: the run fails, its version unread.
TEST_F(CliProgramTest, TheWaitForARestartingDeviceIsBoundByTheTimeOut) {
  const std::string image = write("rom.dat", sim::sampleImageFor("rom").file);
  for (const auto& [timeout, told] : {std::pair{"1", false}, std::pair{"3", true}}) {
    SCOPED_TRACE(std::string("--timeout ") + timeout);
    // The device takes the sample image's last report and leaves.
    const ProgramRun run =
        runCli({"--emulate", "rom", "update", image, "--yes", "--timeout", timeout, "--json"}, "",
               {"VANTIX_EMULATE_LEAVE_AFTER=451"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["reason"], "version_unread");
    EXPECT_EQ(run.err.find("Waiting for the device to restart…") != std::string::npos, told)
        << run.err;
    EXPECT_EQ(run.err.find("Firmware upgraded!"), std::string::npos) << run.err;
  }
}

// Every --json command that ends in an error prints one JSON object on standard output all the
// same: the error's word, the exit status and the first line said on standard error.
TEST_F(CliProgramTest, EveryJsonCommandPrintsOneObjectForItsError) {
  const std::string image = write("rom.dat", romImageKeeping(0x0112));
  const std::string missing = utf8FromPath(dir_ / "none.dat");
  const std::string folder = utf8FromPath(dir_);
  const std::string history = utf8FromPath(dir_ / "history-folder");
  std::filesystem::create_directories(pathFromUtf8(history));
  // The machine's own devices: none of ours on a build machine.
  const struct Case {
    std::vector<std::string> args;
    const char* error;
    int exitCode;
    const char* message;  ///< the start of the object's message
  } cases[] = {
      {{"list", "--json"}, "no_device", 4, "No device found."},
      {{"update", image, "--yes", "--json"}, "no_device", 4, "No device found."},
      {{"update", image, "--all", "--yes", "--json"}, "no_device", 4, "No device found."},
      {{"--emulate", "rom,rom", "update", image, "--yes", "--json"},
       "several_devices",
       2,
       "Several devices are connected"},
      {{"--emulate", "rom", "update", image, "--yes", "--json", "--device", "1209:3109"},
       "no_such_device",
       4,
       "No served device matches 1209:3109."},
      {{"--emulate", "rom,rom", "info", image, "--device", "1209:3209", "--json"},
       "several_devices",
       2,
       "Several devices are connected"},
      {{"--emulate", "rom", "update", missing, "--yes", "--json"},
       "no_such_file",
       1,
       "Cannot read "},
      {{"info", missing, "--json"}, "no_such_file", 1, "Cannot read "},
      {{"info", write("short.dat", {1, 2, 3}), "--json"}, "file_too_short", 1, ""},
      {{"--emulate", "rom", "update", "--yes", "--json"}, "usage", 2, "Give either an image"},
      {{"--emulate", "rom", "update", image, "--wait", "--json"}, "usage", 2, ""},
      {{"--emulate", "rom", "info", folder, "--device", "sim:hidraw0", "--json"},
       "usage",
       2,
       "--device needs an image file"},
      {{"history", "--json", "--since", "yesterday"}, "usage", 2, "--since takes a date"},
      {{"--emulate", "replay:" + missing, "list", "--json"}, "recording_unreadable", 2, ""},
      // Words that do not parse: an unknown option, a value an option does not take.
      {{"list", "--json", "--bogus"}, "usage", 2, "Unknown option '--bogus'."},
      {{"update", image, "--json", "--timeout", "soon"}, "usage", 2, "--timeout: a whole number"},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const std::string& arg : c.args) {
      command += (command.empty() ? "" : " ") + arg;
    }
    SCOPED_TRACE(command);
    const ProgramRun run = runCli(c.args, "", {"VANTIX_HISTORY=off"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    const nlohmann::json object = nlohmann::json::parse(run.out);
    ASSERT_TRUE(object.is_object()) << run.out;
    EXPECT_EQ(object["error"], c.error) << run.out;
    EXPECT_EQ(object["exit_code"], c.exitCode);
    const std::string message = object["message"];
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
  // Without --json, standard output stays empty; a history file that is a folder cannot be read.
  EXPECT_EQ(runCli({"list"}).out, "");
  const ProgramRun unreadable =
      runCli({"history", "--json"}, "", {"VANTIX_HISTORY_FILE=" + history});
  EXPECT_EQ(nlohmann::json::parse(unreadable.out)["error"], "history_unreadable") << unreadable.err;
}

// update --json: standard output holds only JSON, one object for one device and one object
// with each device's for --all; the lines for people go to standard error.
TEST_F(CliProgramTest, UpdateJsonForOneDeviceAndForAll) {
  const std::string image = write("rom.dat", romImageKeeping(0x0112));
  const ProgramRun one = runCli({"--emulate", "rom", "update", image, "--yes", "--json"});
  EXPECT_EQ(one.exitCode, 0) << one.err;
  const auto device = nlohmann::json::parse(one.out);
  EXPECT_EQ(device["family"], "rom");
  EXPECT_EQ(device["product_line"], "3209");
  EXPECT_EQ(device["version_before"], "1.10");
  EXPECT_EQ(device["version_after"], "1.12");
  EXPECT_EQ(device["image_file"], "rom.dat");
  EXPECT_EQ(device["image_version"], "1.12");
  EXPECT_EQ(device["outcome"], "succeeded");
  EXPECT_EQ(device["reason"], "none");
  EXPECT_EQ(device["verification"], "verified");
  EXPECT_FALSE(device["path"].get<std::string>().empty());
  EXPECT_NE(one.err.find("now 1.12, verified"), std::string::npos) << one.err;

  const ProgramRun all =
      runCli({"--emulate", "rom,packet", "update", image, "--all", "--yes", "--json"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  const auto summary = nlohmann::json::parse(all.out);
  EXPECT_EQ(summary["updated"], 1);
  EXPECT_EQ(summary["for_image"], 1);
  EXPECT_EQ(summary["exit_code"], 0);
  ASSERT_EQ(summary["devices"].size(), 2u);
  std::vector<std::string> outcomes;
  for (const auto& each : summary["devices"]) {
    outcomes.push_back(each["outcome"].get<std::string>() + "/" +
                       each["reason"].get<std::string>());
  }
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"skipped/not_for_image", "succeeded/none"}));
  EXPECT_NE(all.err.find("1 of 1"), std::string::npos) << all.err;
}

// sample-image writes, for each emulated model, an image that updates it: an upgrade over the
// version it reports (the question has no line about an older or the same version).
TEST_F(CliProgramTest, ASampleImageUpdatesItsModel) {
  for (const char* model :
       {"rom", "rom-0183", "packet", "jl", "jl-boot", "jl-normal", "receiver", "handover"}) {
    SCOPED_TRACE(model);
    const std::string file = utf8FromPath(dir_ / (std::string(model) + ".dat"));
    const ProgramRun written = runCli({"--emulate", model, "sample-image", file});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.out,
              "Wrote " + file + ": an upgrade image for the emulated " + model + ".\n");
    const ProgramRun run = runCli({"--emulate", model, "update", file}, "y\n");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Note:"), std::string::npos) << run.out;
  }
  const ProgramRun none = runCli({"sample-image", utf8FromPath(dir_ / "x.dat")});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.err.find("sample-image needs one device model given with --emulate."),
            std::string::npos)
      << none.err;
}

// Image paths reach the program in UTF-8 (UTF-16 on Windows) whatever the folder's name.
TEST_F(CliProgramTest, ImageUnderAChineseFolder) {
  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(3000, 5);
  jl = sim::keepingItsVersion(jl);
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

// A packet device whose identity frame comes a second time after the start request (the copy
// stale for the host's next read): the answer typed at the one question binds the run, the
// repeated identity is answered with the confirmed image, and the update ends as it would
// without the copy. It used to ask again, meet the end of the input and end cancelled.
TEST_F(CliProgramTest, ARepeatedIdentityOfAPacketDeviceIsAnsweredWithTheConfirmedImage) {
  const sim::SampleImage sample = sim::sampleImageFor("packet");
  const std::string image = write("packet.dat", sample.file);
  // Report 1 of the emulated packet device is the start frame (its probe takes report 0).
  const ProgramRun run = runCli({"--emulate", "packet", "update", image}, "y\n",
                                {readBackEnv(), "VANTIX_EMULATE_REPLY_TWICE=1"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  std::size_t questions = 0;
  for (std::size_t at = run.out.find("New firmware"); at != std::string::npos;
       at = run.out.find("New firmware", at + 1)) {
    ++questions;
  }
  EXPECT_EQ(questions, 1u) << run.out;
  EXPECT_NE(run.out.find("Firmware upgraded!\nnow 5.12, verified"), std::string::npos) << run.out;
  EXPECT_EQ(readBack(), sample.onDevice);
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
  // Enter alone and the end of input are a no too, and each says so.
  for (const char* input : {"n\n", "\n", ""}) {
    const ProgramRun no = runCli({"--emulate", "rom", "update", write("rom.dat", image)}, input);
    EXPECT_EQ(no.exitCode, 3);
    EXPECT_EQ(no.err, "Cancelled: nothing was written.\n") << no.err;
  }
  EXPECT_EQ(
      runCli({"--lang", "zh", "--emulate", "rom", "update", write("rom.dat", image)}, "n\n").err,
      "已取消：未写入任何内容。\n");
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
  EXPECT_EQ(runCli({"--emulate", "toaster", "list"}).exitCode, 2);
  EXPECT_EQ(runCli({"update"}).exitCode, 2);
  const ProgramRun version = runCli({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.out.find("vantix-update-cli 2.12"), std::string::npos);
  EXPECT_EQ(runCli({"--help"}).exitCode, 0);
  // --help follows --lang.
  const ProgramRun help = runCli({"--lang", "zh", "update", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("用 IMAGE 更新已连接的设备"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("不询问，直接确认更新"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("用法"), std::string::npos) << help.out;
  // A receiver that is not ready: the window's button would stay disabled.
  // (The machine's own devices: none of ours on a build machine.)
  const ProgramRun none =
      runCli({"update", write("x.dat", std::vector<std::uint8_t>(64, 0)), "--yes"});
  EXPECT_EQ(none.exitCode, 4);
  EXPECT_NE(none.err.find("No device found"), std::string::npos);
}

std::vector<std::uint8_t> jlImage(std::uint16_t version = 0x0112) {
  sim::JlImageRecipe recipe;
  recipe.version = version;
  recipe.payload = sim::patternPayload(3000, 7);
  return sim::buildJlImage(recipe);
}

std::vector<std::uint8_t> romImage(std::uint16_t version = 0x0112) {
  sim::RomImageRecipe recipe;
  recipe.version = version;
  return sim::buildRomImage(recipe);
}

// info says which families (and ROM layouts) an image fits, by the fit check update makes;
// a file that fits none is no image at all (exit 1).
TEST_F(CliProgramTest, InfoSaysWhatAnImageFits) {
  std::vector<std::uint8_t> noise(5000);
  std::uint32_t x = 12345;
  for (auto& b : noise) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int exitCode;
    std::vector<std::string> fits;
    const char* line;
  } cases[] = {
      {"rom",
       romImage(),
       0,
       {"rom_ordinary"},
       "Fits: controllers with ROM commands (ordinary layout)\n"},
      {"rom 0x0183",
       sim::buildRomImage(sim::RomImageRecipe::forLayout(16, 40)),
       0,
       {"rom_0x0183"},
       "Fits: controllers with ROM commands (layout 0x0183)\n"},
      {"header image",
       jlImage(),
       0,
       {"jl", "receiver", "packet"},
       "Fits: jl controllers, 2.4 GHz receivers, controllers in their boot loader (packet "
       "protocol)\n"},
      {"noise", noise, 1, {}, "This is no image for any device family.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write("image.dat", c.bytes);
    const ProgramRun text = runCli({"info", file});
    EXPECT_EQ(text.exitCode, c.exitCode) << text.err;
    EXPECT_NE(text.out.find(c.line), std::string::npos) << text.out;
    const ProgramRun json = runCli({"info", file, "--json"});
    EXPECT_EQ(json.exitCode, c.exitCode);
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["fits"].get<std::vector<std::string>>(), c.fits);
    EXPECT_EQ(parsed["image_header"]["payload_length"], parsed["image_header"]["file_content"]);
  }
  const ProgramRun labels = runCli({"info", write("jl.dat", jlImage())});
  for (const char* label : {"erase address", "payload length", "product code"}) {
    EXPECT_NE(labels.out.find(label), std::string::npos) << labels.out;
  }
}

// info --device: whether the image fits that device, by update's fit check after asking the
// device who it is, and why not (exit 1), or that there is no such device (exit 4).
TEST_F(CliProgramTest, InfoSaysWhetherTheImageFitsTheDevice) {
  const std::string rom = write("rom.dat", romImage());
  const std::string jl = write("jl.dat", jlImage());
  sim::JlImageRecipe otherProduct;
  otherProduct.pid = 0x3012;
  otherProduct.payload = sim::patternPayload(3000, 7);
  const std::string other = write("other.dat", sim::buildJlImage(otherProduct));
  const std::string noise = write("noise.dat", std::vector<std::uint8_t>(5000, 0x5a));
  sim::RomImageRecipe tooMany;
  tooMany.blocks = 256;
  const std::string large = write("large.dat", sim::buildRomImage(tooMany));
  const struct {
    const char* name;
    std::string image;
    const char* device;
    int exitCode;
    const char* line;    ///< on standard output, or on standard error without `reason`
    const char* reason;  ///< the JSON form's
  } cases[] = {
      {"fits", rom, "sim:hidraw1", 0, "It fits the device sim:hidraw1 (1209:3209).\n", "fits"},
      {"another layout", rom, "sim:hidraw2", 1,
       "It does not fit the device sim:hidraw2 (1209:3209): it is made for another layout than "
       "the device's (0x0183).\n",
       "another_layout"},
      {"another family", jl, "sim:port1", 1,
       "It does not fit the device sim:hidraw1 (1209:3209): it is an image for another device "
       "family.\n",
       "another_family"},
      // A receiver tells its jl product when asked (a jl controller only during its update).
      {"another jl product", other, "1209:3109", 1,
       "It does not fit the device sim:hidraw0 (1209:3109): it is made for the jl product "
       "0x3012, the device is 0x3013.\n",
       "another_product"},
      {"no image", noise, "sim:hidraw1", 1,
       "It does not fit the device sim:hidraw1 (1209:3209): it is no image its family can use.",
       "not_an_image"},
      {"too large", large, "sim:hidraw1", 1,
       "It does not fit the device sim:hidraw1 (1209:3209): the image is larger than the device "
       "can hold.",
       "too_large"},
      {"no such device", rom, "sim:hidraw9", 4, "No served device matches sim:hidraw9.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> args{
        "--emulate", "receiver,rom,rom-0183", "info", c.image, "--device", c.device};
    const ProgramRun text = runCli(args);
    EXPECT_EQ(text.exitCode, c.exitCode) << text.err;
    EXPECT_NE((c.reason != nullptr ? text.out : text.err).find(c.line), std::string::npos)
        << text.out << text.err;
    if (c.reason == nullptr) {
      continue;
    }
    std::vector<std::string> jsonArgs = args;
    jsonArgs.push_back("--json");
    const ProgramRun json = runCli(jsonArgs);
    EXPECT_EQ(json.exitCode, c.exitCode);
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["device"]["reason"], c.reason);
    EXPECT_EQ(parsed["device"]["fits"], c.exitCode == 0);
  }
  const ProgramRun chinese =
      runCli({"--lang", "zh", "--emulate", "rom-0183", "info", rom, "--device", "sim:hidraw0"});
  EXPECT_EQ(chinese.exitCode, 1);
  EXPECT_NE(chinese.out.find(
                "不适用于设备 sim:hidraw0 (1209:3209)：映像的布局与设备的布局（0x0183）不同。"),
            std::string::npos)
      << chinese.out;
  const ProgramRun folder = runCli({"--emulate", "rom", "info", dir_.string(), "--device", "x"});
  EXPECT_EQ(folder.exitCode, 2);
}

// Every reason an image cannot be used is told on standard error, naming the file (and the
// device where the device decides), before anything is sent for it.
TEST_F(CliProgramTest, EachFailureSaysWhyAndSendsNothingForABadFile) {
  std::filesystem::create_directories(dir_ / "folder.dat");
  auto noBlockSize = romImage();
  writeLe32(noBlockSize, 12, 0);
  auto shortJl = jlImage();
  shortJl.resize(1000);
  const std::string tooShort = write("tiny.dat", std::vector<std::uint8_t>(10, 0));
  const std::string missing = utf8FromPath(dir_ / "missing.dat");
  const std::string folder = utf8FromPath(dir_ / "folder.dat");
  const std::string jl = write("jl.dat", jlImage());
  const std::string rom = write("rom.dat", romImage());
  const std::string broken = write("broken.dat", noBlockSize);
  const std::string cut = write("cut.dat", shortJl);
  sim::RomImageRecipe tooMany;
  tooMany.blocks = 256;
  const std::string romLarge = write("rom-large.dat", sim::buildRomImage(tooMany));
  sim::JlImageRecipe wholeArea;
  wholeArea.payload.assign(0x40001, 0x5a);
  const std::string jlLarge = write("jl-large.dat", sim::buildJlImage(wholeArea));
  const struct {
    const char* model;
    std::string image;
    std::string message;
    bool probed;  ///< the device is probed before the image is judged
  } cases[] = {
      {"jl", missing, "Cannot read " + missing + ": no such file", false},
      {"jl", folder, "Cannot read " + folder + ": not a regular file", false},
      {"packet", tooShort, "Cannot read " + tooShort + ": 10 bytes, too short for an image header",
       false},
      {"rom", jl,
       jl + " is not an image for the family of the device sim:hidraw0 (1209:3209); nothing was "
            "sent to the device.",
       true},
      {"packet", rom, rom + " is not an image for the family of the device sim:hidraw0 (1209:5750)",
       true},
      {"rom", broken, broken + " is not a valid firmware image for the device sim:hidraw0", true},
      {"receiver", cut, cut + " is not a valid firmware image for the device sim:hidraw0", true},
      {"rom", romLarge,
       romLarge + " is larger than the device sim:hidraw0 (1209:3209) can hold; nothing was sent "
                  "to the device.",
       true},
      {"jl", jlLarge, jlLarge + " is larger than the device sim:hidraw0 (1209:3208) can hold",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const ProgramRun run =
        runCli({"--emulate", c.model, "update", c.image, "--yes"}, "", {reportsEnv()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.find("progress"), std::string::npos) << "no bar when nothing is sent";
    if (!c.probed) {
      EXPECT_EQ(sent(), 0);
    }
  }
  // A device that is only probed gets as many reports as when the user says no at the
  // confirmation: the probe's, and nothing of the image.
  runCli({"--emulate", "rom", "update", rom}, "n\n", {reportsEnv()});
  const long probeOnly = sent();
  runCli({"--emulate", "rom", "update", jl, "--yes"}, "", {reportsEnv()});
  EXPECT_EQ(sent(), probeOnly);
  EXPECT_GT(probeOnly, 0);
  runCli({"--emulate", "rom", "update", romLarge, "--yes"}, "", {reportsEnv()});
  EXPECT_EQ(sent(), probeOnly);
  // The JSON form names the reason in its word.
  const ProgramRun json = runCli({"--emulate", "rom", "update", romLarge, "--yes", "--json"});
  EXPECT_EQ(nlohmann::json::parse(json.out)["reason"], "image_too_large") << json.out;
}

// A worker's failure box goes to standard error; the progress stays where it stopped.
TEST_F(CliProgramTest, AWorkersFailureGoesToStandardError) {
  const ProgramRun run =
      runCli({"--emulate", "rom", "update", write("rom.dat", romImage()), "--yes"}, "",
             {"VANTIX_EMULATE_SILENT_AFTER=20"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Error: Checksum error!"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("error"), std::string::npos) << run.out;
  expectForwardProgress(progressOf(run.err), false);
}

// After every failure one line says what state the device is in and what to do now.
TEST_F(CliProgramTest, EachFailureEndsWithTheNextStep) {
  const std::string rom = write("rom.dat", romImage());
  const std::string jl = write("jl.dat", jlImage());
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    const char* last;  ///< the last line on standard error
  } cases[] = {
      {"the device leaves",
       {"--emulate", "packet", "update", jl, "--yes"},
       {"VANTIX_EMULATE_LEAVE_AFTER=12"},
       1,
       "The device is no longer connected: plug it in again, then run the update again.\n"},
      {"the device falls silent",
       {"--emulate", "rom", "update", rom, "--yes"},
       {"VANTIX_EMULATE_SILENT_AFTER=20"},
       1,
       "Unplug the device and plug it in again, then run the update again.\n"},
      {"silent past the time-out",
       {"--emulate", "packet", "update", jl, "--yes", "--timeout", "1"},
       {"VANTIX_EMULATE_SILENT_AFTER=5"},
       5,
       "Unplug the device and plug it in again, then run the update again.\n"},
      {"an image for another family",
       {"--emulate", "rom", "update", jl, "--yes"},
       {},
       1,
       "Nothing was written to the device; it keeps its firmware: choose an image made for "
       "it.\n"},
      {"in Chinese",
       {"--lang", "zh", "--emulate", "packet", "update", jl, "--yes"},
       {"VANTIX_EMULATE_LEAVE_AFTER=12"},
       1,
       "设备已断开：请重新插入设备，然后再次运行更新。\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = runCli(c.args, "", c.env);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const std::string last(c.last);
    ASSERT_GE(run.err.size(), last.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last) << run.err;
  }
}

TEST_F(CliProgramTest, ADeviceThatLeavesIsNamed) {
  const ProgramRun run =
      runCli({"--emulate", "packet", "update", write("p.dat", jlImage()), "--yes"}, "",
             {"VANTIX_EMULATE_LEAVE_AFTER=12"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Firmware update failure"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("The device sim:hidraw0 (1209:5750) left during the update."),
            std::string::npos)
      << run.err;
}

// The packet device takes no image below its version floor and shows nothing about it; the
// command line says so, with both versions.
TEST_F(CliProgramTest, NoFailureEndsInSilence) {
  const std::string old = write("old.dat", jlImage(100));
  const ProgramRun run = runCli({"--emulate", "packet", "update", old, "--yes", "--allow-older"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("The version 1.00 of " + old +
                         " is below the lowest version the device sim:hidraw0 (1209:5750) "
                         "takes (1.37)."),
            std::string::npos)
      << run.err;
}

TEST_F(CliProgramTest, ProgressOnlyDuringTheTransferAndFullOnSuccess) {
  const std::string image = write("rom.dat", romImage());
  const ProgramRun cancelled = runCli({"--emulate", "rom", "update", image}, "n\n");
  EXPECT_EQ(cancelled.exitCode, 3);
  EXPECT_EQ(cancelled.err.find("progress"), std::string::npos) << cancelled.err;
  const ProgramRun done = runCli({"--emulate", "rom", "update", image, "-y"});
  EXPECT_EQ(done.exitCode, 0) << done.err;
  ASSERT_GE(done.err.size(), 13u);
  EXPECT_EQ(done.err.substr(done.err.size() - 13), "progress 100\n") << done.err;
}

// Under --yes an older image, the same version and a device of unknown version each need
// their own word; the interactive question stays as it is.
TEST_F(CliProgramTest, DowngradesAndReinstallsNeedTheirOwnWord) {
  const std::string older = write("older.dat", romImage(0x0105));  // the device has 1.10
  const std::string same = write("same.dat", romImage(0x0110));
  const struct {
    std::string image;
    std::vector<std::string> flags;
    std::string input;
    int exitCode;
    const char* err;
  } cases[] = {
      {older,
       {"--yes"},
       "",
       1,
       "Refused: the image's version 1.05 is older than the device's 1.10"},
      {older, {"--yes", "--allow-older"}, "", 0, ""},
      {older, {"--yes", "--allow-reinstall"}, "", 1, "Refused"},
      {same, {"--yes"}, "", 1, "Refused: the device has version 1.10 already"},
      {same, {"--yes", "--allow-reinstall"}, "", 0, ""},
      {older, {}, "y\n", 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--emulate", "rom", "update", c.image};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ProgramRun run = runCli(args, c.input, {readBackEnv()});
    SCOPED_TRACE(c.image + " " + (c.flags.empty() ? "" : c.flags.back()));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    if (c.exitCode != 0) {
      EXPECT_EQ(run.err.find("progress"), std::string::npos) << "refused before the transfer";
    }
  }
}

// The question says in a line of its own how the image's version stands to the device's; the
// jl controller's question, which names only the image's version, gets the device's too.
TEST_F(CliProgramTest, TheQuestionSaysHowTheVersionsStand) {
  const struct {
    const char* model;
    std::vector<std::uint8_t> image;
    std::vector<std::string> lang;
    const char* after;  ///< what follows the question's line on standard output
  } cases[] = {
      {"rom", romImage(0x0105), {}, "Note: this image is older than the device's firmware.\n"},
      {"rom", romImage(0x0110), {}, "Note: this image is the version the device has already.\n"},
      {"rom", romImage(0x0112), {}, ""},
      {"jl", jlImage(270), {}, "The device's firmware is 2.72.\nNote: this image is older"},
      {"jl", jlImage(280), {}, "The device's firmware is 2.72.\n"},
      {"packet", jlImage(272), {"--lang", "zh"}, "注意：此映像是设备已有的版本。\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::string(c.after));
    std::vector<std::string> args = c.lang;
    args.insert(args.end(), {"--emulate", c.model, "update", write("image.dat", c.image)});
    const ProgramRun run = runCli(args, "n\n");
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const std::size_t question = run.out.find("Vantix Update v2.12: ");
    ASSERT_NE(question, std::string::npos) << run.out;
    const std::size_t next = run.out.find('\n', question) + 1;
    EXPECT_EQ(run.out.substr(next, std::string(c.after).size()), c.after) << run.out;
    if (*c.after == '\0') {
      EXPECT_EQ(run.out.size(), next) << run.out;
    }
  }
}

TEST_F(CliProgramTest, JsonKeysAreStableSnakeCase) {
  const ProgramRun list = runCli({"list", "--json", "--emulate", "rom,jl"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  const auto devices = nlohmann::json::parse(list.out);
  ASSERT_EQ(devices.size(), 2u);
  for (const auto& device : devices) {
    for (const char* key : {"id", "path", "vendor", "product", "family"}) {
      EXPECT_TRUE(device.contains(key)) << key;
    }
  }
  EXPECT_EQ(devices[1]["id"], "sim:hidraw1");
  EXPECT_EQ(devices[1]["product"], "3208");

  const auto info =
      nlohmann::json::parse(runCli({"info", write("r.dat", romImage()), "--json"}).out);
  std::function<void(const nlohmann::json&)> checkKeys = [&](const nlohmann::json& node) {
    if (!node.is_object()) {
      return;
    }
    for (const auto& [key, value] : node.items()) {
      EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos)
          << key;
      checkKeys(value);
    }
  };
  checkKeys(info);
  EXPECT_EQ(info["rom_image"]["block_size"], 512);
  EXPECT_TRUE(info["image_header"].contains("erase_address"));
}

TEST_F(CliProgramTest, UsageNamesTheWordAndSuggests) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* err;
  } cases[] = {
      {{"lsit"}, 2, "Unknown command 'lsit'. Did you mean 'list'?"},
      {{"frobnicate"}, 2, "Unknown command 'frobnicate'."},
      {{"list", "--jsn"}, 2, "Unknown option '--jsn'. Did you mean '--json'?"},
      {{"--lang", "zh", "updat"}, 2, "未知命令 'updat'。您是指 'update' 吗？"},
      {{"--lang", "zh", "list", "extra"}, 2, "有多余的参数。\n运行 'vantix-update-cli --help'"},
      {{"--lang", "zh", "info"}, 2, "缺少必需的参数或选项。"},
      {{"--lang", "zh", "update", "x.dat", "--all", "--device", "x"}, 2, "这些选项不能同时使用。"},
      {{}, 2, "A command is required"},
      {{"update", "x.dat", "--timeout", "99999999999999999999"},
       2,
       "a whole number of seconds from 1 to 86400"},
      {{"update", "x.dat", "--timeout", "0"}, 2, "a whole number of seconds from 1 to 86400"},
      {{"list", "--emulate", "rom"}, 0, ""},  // a global option after the command
      {{"list", "--emulate", "rom,toaster"},
       2,
       "Unknown device model: toaster (known models: rom, rom-0183, packet, jl, jl-boot, "
       "jl-normal, receiver, handover)"},
      {{"-V"}, 0, ""},
  };
  for (const auto& c : cases) {
    const ProgramRun run = runCli(c.args);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

TEST_F(CliProgramTest, TheCommandLinesOwnMessagesInChinese) {
  const ProgramRun missing =
      runCli({"--lang", "zh", "--emulate", "rom", "update", "missing.dat", "-y"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "无法读取 missing.dat：文件不存在\n");
  const ProgramRun older = runCli(
      {"--emulate", "rom", "update", write("older.dat", romImage(0x0105)), "-y", "--lang", "zh"});
  EXPECT_EQ(older.exitCode, 1);
  EXPECT_NE(older.err.find("已拒绝：映像版本 1.05 比设备的版本 1.10 旧"), std::string::npos)
      << older.err;
  const ProgramRun none = runCli({"update", write("x.dat", romImage()), "-y"}, "",
                                 {"LANG=zh_CN.UTF-8", "LC_ALL=zh_CN.UTF-8", "LANGUAGE="});
  EXPECT_EQ(none.exitCode, 4);
  // "是" answers yes as "y" does.
  const ProgramRun yes =
      runCli({"--lang", "zh", "--emulate", "rom", "update", write("r.dat", romImage())}, "是\n");
  EXPECT_EQ(yes.exitCode, 0) << yes.err;
  const ProgramRun verbose = runCli({"--verbose", "--emulate", "rom", "update",
                                     write("r.dat", romImage()), "-y", "--no-history"});
  EXPECT_EQ(verbose.exitCode, 0);
  // --verbose: every diagnostic line has its time stamp; no line is empty.
  std::size_t stamped = 0;
  for (std::size_t at = 0; at < verbose.err.size();) {
    const std::size_t end = verbose.err.find('\n', at);
    const std::string line = verbose.err.substr(at, end - at);
    EXPECT_FALSE(line.empty()) << verbose.err;
    if (line.rfind("progress ", 0) != 0) {
      EXPECT_TRUE(line.size() > 11 && line[0] == '[' && line[9] == ']') << line;
      ++stamped;
    }
    at = end + 1;
  }
  EXPECT_GT(stamped, 0u) << verbose.err;
  const ProgramRun list = runCli({"--lang", "zh", "--emulate", "rom", "list"});
  EXPECT_EQ(list.out,
            "sim:hidraw0 1209:3209 手柄（ROM 命令），版本 1.10，可以更新，USB 端口 sim:port0\n");
}

// The run's time-out covers the probe: a device silent from the start ends the run in time.
TEST_F(CliProgramTest, TheTimeOutCoversTheProbe) {
  const ProgramRun run =
      runCli({"--emulate", "packet", "update", write("p.dat", jlImage()), "-y", "--timeout", "1"},
             "", {"VANTIX_EMULATE_SILENT_AFTER=0"});
  EXPECT_EQ(run.exitCode, 5) << run.err;
  EXPECT_NE(run.err.find("Timed out after 1 s"), std::string::npos) << run.err;
}

#ifndef _WIN32
// An update given --json that ends before its transfer (the time-out, Ctrl-C at the question)
// prints its object on standard output too, though the process ends at once.
TEST_F(CliProgramTest, AnEndBeforeTheTransferPrintsItsJsonObject) {
  const ProgramRun timedOut = runCli({"--emulate", "packet", "update", write("p.dat", jlImage()),
                                      "-y", "--timeout", "1", "--json"},
                                     "", {"VANTIX_EMULATE_SILENT_AFTER=0", "VANTIX_HISTORY=off"});
  EXPECT_EQ(timedOut.exitCode, 5) << timedOut.err;
  const nlohmann::json late = nlohmann::json::parse(timedOut.out);
  EXPECT_EQ(late["error"], "timed_out");
  EXPECT_EQ(late["exit_code"], 5);
  EXPECT_EQ(late["message"], "Timed out after 1 s waiting for the device.");

  const std::string program = test::besideThisProgram(VANTIX_CLI_PROGRAM);
  test::RunningProgram run(program,
                           {"--emulate", "rom", "update", write("rom.dat", romImage()), "--json"},
                           {"VANTIX_HISTORY=off"});
  ASSERT_TRUE(run.waitForErr("New firmware"));
  run.signal(SIGINT);
  const ProgramRun end = run.finish();
  EXPECT_EQ(end.exitCode, 3) << end.out << end.err;
  const nlohmann::json cancelled = nlohmann::json::parse(end.out);
  EXPECT_EQ(cancelled["error"], "cancelled");
  EXPECT_EQ(cancelled["exit_code"], 3);
  EXPECT_EQ(cancelled["message"],
            "Cancelled before the transfer started: nothing was written to the device.");
}
#endif

#ifndef _WIN32
// A file name that is not UTF-8 (possible on Linux) is printed with its odd bytes escaped.
TEST_F(CliProgramTest, InfoEscapesAFileNameThatIsNotUtf8) {
  const std::string name = utf8FromPath(dir_) + "/bad\xff\xfe.dat";
  {
    const auto image = romImage();
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
  }
  const ProgramRun json = runCli({"info", name, "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["file"], utf8FromPath(dir_) + "/bad\\xFF\\xFE.dat");
  const ProgramRun text = runCli({"info", name});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find("bad\\xFF\\xFE.dat: "), std::string::npos);
}

// Interrupts: before the transfer they cancel; during it the first Ctrl-C only warns, a
// second one or SIGTERM stops the way the window's close check does, SIGHUP is ignored, and
// Ctrl-Z does not suspend the transfer: the first one says why, once.
TEST_F(CliProgramTest, InterruptsFollowTheTransfer) {
  static constexpr const char* kNotSuspended = "Ctrl-Z does not suspend the update";
  const auto image = romImage();
  const std::string path = write("rom.dat", image);
  const std::string program = test::besideThisProgram(VANTIX_CLI_PROGRAM);
  const struct {
    const char* name;
    bool confirmed;            ///< --yes: the transfer starts at once
    std::vector<int> signals;  ///< sent once the transfer shows (or the question)
    int exitCode;
    const char* err;
    bool flashed;
  } cases[] = {
      {"Ctrl-C at the question",
       false,
       {SIGINT},
       3,
       "Cancelled before the transfer started",
       false},
      {"SIGTERM at the question", false, {SIGTERM}, 3, "Cancelled before the transfer", false},
      {"one Ctrl-C",
       true,
       {SIGINT},
       0,
       "stopping now leaves the device without working firmware",
       true},
      {"two Ctrl-C",
       true,
       {SIGINT, SIGINT},
       3,
       "Stopped. The device is left without working firmware",
       false},
      {"SIGTERM", true, {SIGTERM}, 3, "it stays in its boot mode and can be updated again", false},
      {"SIGHUP", true, {SIGHUP}, 0, "", true},
      {"Ctrl-Z", true, {SIGTSTP}, 0, kNotSuspended, true},
      {"two Ctrl-Z", true, {SIGTSTP, SIGTSTP}, 0, kNotSuspended, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "readback.bin");
    std::vector<std::string> args{"--emulate", "rom", "update", path};
    if (c.confirmed) {
      args.push_back("--yes");
    }
    test::RunningProgram run(program, args, {readBackEnv(), "VANTIX_EMULATE_REPLY_DELAY_MS=15"});
    ASSERT_TRUE(c.confirmed ? run.waitForErr("progress ") : run.waitForOut("New firmware"));
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      run.signal(c.signals[i]);
      if (i + 1 < c.signals.size()) {
        ASSERT_TRUE(run.waitForErr(c.signals[i] == SIGTSTP ? kNotSuspended : "Ctrl-C again"));
      }
    }
    const ProgramRun end = run.finish();
    EXPECT_EQ(end.exitCode, c.exitCode) << end.out << end.err;
    EXPECT_NE(end.err.find(c.err), std::string::npos) << end.err;
    EXPECT_EQ(startsWith(readBack(), romData(image, 40)), c.flashed);
    const std::size_t told = end.err.find(kNotSuspended);
    EXPECT_EQ(told != std::string::npos, c.signals[0] == SIGTSTP) << end.err;
    EXPECT_EQ(end.err.find(kNotSuspended, told + 1), std::string::npos) << "told once";
  }
}

// A stop during the check after a success (the device took the whole image and left, and is
// waited for) is a stop, not a success nor a failure of the device: exit 3, the stop's line
// says the image was sent and not confirmed, and the record says the check was stopped.
TEST_F(CliProgramTest, AStopDuringTheCheckAfterSuccessIsRecordedAsAStop) {
  const std::string program = test::besideThisProgram(VANTIX_CLI_PROGRAM);
  const std::string image = write("rom.dat", sim::sampleImageFor("rom").file);
  // The device takes the sample image's last report and leaves.
  test::RunningProgram run(program, {"--emulate", "rom", "update", image, "--yes", "--json"},
                           {"VANTIX_EMULATE_LEAVE_AFTER=451"});
  ASSERT_TRUE(run.waitForErr("Waiting for the device to restart…"));
  run.signal(SIGINT);
  ASSERT_TRUE(run.waitForErr("Ctrl-C again"));
  run.signal(SIGINT);
  const ProgramRun end = run.finish();
  EXPECT_EQ(end.exitCode, 3) << end.out << end.err;
  // The first Ctrl-C's warning speaks of the check, not of a device left without firmware.
  EXPECT_NE(end.err.find("The whole image has been sent and the device is being checked."),
            std::string::npos)
      << end.err;
  EXPECT_EQ(end.err.find("without working firmware"), std::string::npos) << end.err;
  EXPECT_NE(end.err.find("Stopped during the check after the update: the device has taken the "
                         "whole image, but its version was not read back (the image's is 1.12)"),
            std::string::npos)
      << end.err;
  EXPECT_EQ(end.err.find("Firmware upgraded!"), std::string::npos) << end.err;
  EXPECT_EQ(end.err.find("without working firmware; it stays"), std::string::npos) << end.err;
  const nlohmann::json json = nlohmann::json::parse(end.out);
  EXPECT_EQ(json["outcome"], "stopped");
  EXPECT_EQ(json["reason"], "stopped");
  EXPECT_EQ(json["verification"], "check_stopped");
  EXPECT_EQ(json["exit_code"], 3);
}

// A stop says what the device is left with: a receiver that took its start request and left
// has had nothing erased and keeps its firmware, whereas a transfer that has erased leaves the
// device in its boot mode. Both the first Ctrl-C's warning and the stop's line say so.
TEST_F(CliProgramTest, AStopSaysWhatTheDeviceIsLeftWith) {
  const std::string program = test::besideThisProgram(VANTIX_CLI_PROGRAM);
  const std::string rom = write("rom.dat", romImage());
  const std::string jl = write("jl.dat", jlImage());
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* waitFor;  ///< on standard error, or on standard output for a receiver
    std::vector<int> signals;
    const char* said;
    const char* notSaid;
  } cases[] = {
      {"a receiver gone after its start request, SIGTERM",
       {"--emulate", "receiver", "update", jl, "--yes"},
       {"VANTIX_EMULATE_LEAVE_AFTER=4"},
       "New firmware",
       {SIGTERM},
       "Stopped. Nothing was erased or written on the device; it keeps its firmware.",
       "without working firmware"},
      {"a receiver gone after its start request, two Ctrl-C",
       {"--emulate", "receiver", "update", jl, "--yes"},
       {"VANTIX_EMULATE_LEAVE_AFTER=4"},
       "New firmware",
       {SIGINT, SIGINT},
       "nothing has been erased on the device yet. Press Ctrl-C again to stop.",
       "without working firmware"},
      {"a ROM transfer under way, SIGTERM",
       {"--emulate", "rom", "update", rom, "--yes"},
       {"VANTIX_EMULATE_REPLY_DELAY_MS=15"},
       "progress ",
       {SIGTERM},
       "Stopped. The device is left without working firmware",
       "Nothing was erased"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunningProgram run(program, c.args, c.env);
    if (c.args[1] == "receiver") {
      // The receiver waits to come back as a controller, which it never does: no bar shows.
      ASSERT_TRUE(run.waitForOut(c.waitFor));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
      ASSERT_TRUE(run.waitForErr(c.waitFor));
    }
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      run.signal(c.signals[i]);
      if (i + 1 < c.signals.size()) {
        ASSERT_TRUE(run.waitForErr("Ctrl-C again"));
      }
    }
    const ProgramRun end = run.finish();
    EXPECT_EQ(end.exitCode, 3) << end.out << end.err;
    EXPECT_NE(end.err.find(c.said), std::string::npos) << end.err;
    EXPECT_EQ(end.err.find(c.notSaid), std::string::npos) << end.err;
  }
}
#endif

// With several devices, the one --device names is updated, and only that one; without
// --device nothing is sent and the devices are listed.
TEST_F(CliProgramTest, DeviceChoiceWithSeveralDevices) {
  const auto image = sim::buildRomImage(sim::RomImageRecipe{});
  const std::string file = write("rom.dat", image);

  const ProgramRun refused =
      runCli({"--emulate", "rom,rom", "update", file, "--yes"}, "", {reportsEnv()});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("Several devices are connected"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("sim:hidraw1 1209:3209"), std::string::npos);
  EXPECT_EQ(sent(), 0);

  for (const std::string id : {"sim:hidraw1", "sim:port1"}) {
    SCOPED_TRACE(id);
    const ProgramRun run = runCli({"--emulate", "rom,rom", "update", file, "--yes", "--device", id},
                                  "", {readBackEnv()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::ifstream second(dir_ / "readback.bin.1", std::ios::binary);
    const std::vector<std::uint8_t> held{std::istreambuf_iterator<char>(second),
                                         std::istreambuf_iterator<char>()};
    EXPECT_TRUE(startsWith(held, romData(image, 40))) << "the chosen device has the image";
    EXPECT_FALSE(startsWith(readBack(), romData(image, 40))) << "the other one was left alone";
  }

  const ProgramRun none = runCli({"--emulate", "rom,jl", "update", file, "--device", "1209:3109"});
  EXPECT_EQ(none.exitCode, 4);
  EXPECT_NE(none.err.find("No served device matches 1209:3109."), std::string::npos);
  const ProgramRun byIds =
      runCli({"--emulate", "rom,jl", "update", file, "--yes", "--device", "1209:3209"});
  EXPECT_EQ(byIds.exitCode, 0) << byIds.err;
}

// The receiver's hand-over is followed by its USB port: the jl device that comes back in its
// place is updated even with another served device on the bus.
TEST_F(CliProgramTest, AChosenReceiverIsFollowedThroughItsHandOver) {
  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(3000, 6);
  jl = sim::keepingItsVersion(jl);
  const ProgramRun run =
      runCli({"--emulate", "jl,receiver", "update", write("jl.dat", sim::buildJlImage(jl)), "--yes",
              "--device", "sim:hidraw1", "--timeout", "30"},
             "", {readBackEnv()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  std::ifstream second(dir_ / "readback.bin.1", std::ios::binary);
  const std::vector<std::uint8_t> held{std::istreambuf_iterator<char>(second),
                                       std::istreambuf_iterator<char>()};
  EXPECT_TRUE(startsWith(held, jl.payload));
  EXPECT_FALSE(startsWith(readBack(), jl.payload)) << "the other jl device was left alone";
}

/// What the emulated device at `place` of the --emulate list holds after the run (the
/// read-back files: readback.bin, readback.bin.1, ...).
std::vector<std::uint8_t> heldBy(const std::filesystem::path& dir, int place) {
  const std::string name = place == 0 ? "readback.bin" : "readback.bin." + std::to_string(place);
  std::ifstream file(dir / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

sim::JlImageRecipe headerImageRecipe() {
  sim::JlImageRecipe recipe;
  recipe.version = 0x0200;
  recipe.payload = sim::patternPayload(3000, 5);
  return sim::keepingItsVersion(recipe);
}

#ifndef _WIN32
// --timeout: the time a person takes to answer does not count, and a transfer that makes
// progress for longer than the time-out is not cut short (a silent device is: see
// ChineseTextsAndASilentDevice).
TEST_F(CliProgramTest, TheTimeOutLeavesTheQuestionAndAMovingTransferAlone) {
  const auto image = romImage();
  const std::string rom = write("rom.dat", image);
  const std::string pad = write("pad.dat", sim::buildJlImage(headerImageRecipe()));
  const std::string program = test::besideThisProgram(VANTIX_CLI_PROGRAM);
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* question;  ///< on standard output for one device, on standard error for --all
    bool questionOnErr;
  } asked[] = {
      {"one device", {"--emulate", "rom", "update", rom, "--timeout", "1"}, "New firmware", false},
      {"--all",
       {"--emulate", "packet,packet", "update", pad, "--all", "--timeout", "1"},
       "will be updated:",
       true},
  };
  for (const auto& c : asked) {
    SCOPED_TRACE(c.name);
    test::RunningProgram run(program, c.args, {readBackEnv()});
    ASSERT_TRUE(c.questionOnErr ? run.waitForErr(c.question) : run.waitForOut(c.question));
    // The person thinks for longer than the time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    run.send("y\n");
    const ProgramRun end = run.finish();
    EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
    EXPECT_EQ(end.err.find("Timed out"), std::string::npos) << end.err;
  }
  EXPECT_TRUE(startsWith(heldBy(dir_, 1), headerImageRecipe().payload));

  // Every reply comes late: the transfer takes longer than the time-out, and goes on.
  const ProgramRun slow = runCli({"--emulate", "rom", "update", rom, "--yes", "--timeout", "1"}, "",
                                 {readBackEnv(), "VANTIX_EMULATE_REPLY_DELAY_MS=10"});
  EXPECT_EQ(slow.exitCode, 0) << slow.err;
  EXPECT_TRUE(startsWith(readBack(), romData(image, 40)));
}

#endif

// --all: every device the image is for is updated at once, each reported on its own lines and
// in the summary; a device of another family is skipped, and one that fails leaves the others
// updated and gives the run its exit code.
TEST_F(CliProgramTest, AllUpdatesEveryDeviceTheImageIsFor) {
  const sim::JlImageRecipe recipe = headerImageRecipe();
  const std::string file = write("pad.dat", sim::buildJlImage(recipe));
  // The second packet device (place 2) leaves the bus at its 20th report.
  const ProgramRun run =
      runCli({"--emulate", "packet,jl,packet,rom", "update", file, "--all", "--yes"}, "",
             {readBackEnv(), "VANTIX_EMULATE_LEAVE_AFTER=20", "VANTIX_EMULATE_FAULTY=2"});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_TRUE(startsWith(heldBy(dir_, 0), recipe.payload));
  EXPECT_TRUE(startsWith(heldBy(dir_, 1), recipe.payload));
  EXPECT_FALSE(startsWith(heldBy(dir_, 2), recipe.payload));
  EXPECT_NE(run.out.find("sim:hidraw0: updated\n"
                         "sim:hidraw1: updated\n"
                         "sim:hidraw2: not updated, the update failed\n"
                         "sim:hidraw3: skipped, the image is not for it\n"
                         "2 of 3 devices updated.\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("sim:hidraw1: Vantix Update v2.12: Firmware upgraded!\n"),
            std::string::npos);
  EXPECT_NE(run.err.find("sim:hidraw2: The device sim:hidraw2 (1209:5750) left during the update."),
            std::string::npos)
      << run.err;
  // Progress lines name their device; the ROM device, skipped, has none.
  expectForwardProgress(progressOf(run.err, "sim:hidraw0"), true);
  expectForwardProgress(progressOf(run.err, "sim:hidraw1"), true);
  EXPECT_EQ(run.err.find("progress sim:hidraw3"), std::string::npos);

  const ProgramRun chinese =
      runCli({"--lang", "zh", "--emulate", "packet,rom", "update", file, "--all", "--yes"});
  EXPECT_EQ(chinese.exitCode, 0) << chinese.err;
  EXPECT_NE(
      chinese.out.find("sim:hidraw1：已跳过，映像不适用于该设备\n已更新 1 个设备（共 1 个适用）。"),
      std::string::npos)
      << chinese.out;
}

TEST_F(CliProgramTest, AllIsAskedOnceAndEndsWithoutADeviceItIsFor) {
  const std::string file = write("pad.dat", sim::buildJlImage(headerImageRecipe()));
  // Asked once, for every device; no is nothing sent but the questions for their versions,
  // as `list` asks them.
  runCli({"--emulate", "packet,jl", "list"}, "", {reportsEnv()});
  const long versionQuestions = sent();
  const ProgramRun no =
      runCli({"--emulate", "packet,jl", "update", file, "--all"}, "n\n", {reportsEnv()});
  EXPECT_EQ(no.exitCode, 3);
  EXPECT_NE(no.err.find("Every device below that " + file +
                        " is for will be updated:\n"
                        "  sim:hidraw0 (1209:5750)  2.72 → 5.12\n"
                        "  sim:hidraw1 (1209:3208)  2.72 → 5.12\n"),
            std::string::npos)
      << no.err;
  EXPECT_NE(no.err.find("Cancelled: nothing was written.\n"), std::string::npos) << no.err;
  EXPECT_EQ(sent(), versionQuestions);
  const ProgramRun yes = runCli({"--emulate", "packet,jl", "update", file, "--all"}, "y\n");
  EXPECT_EQ(yes.exitCode, 0) << yes.err;
  EXPECT_NE(yes.out.find("2 of 2 devices updated."), std::string::npos);

  // An image for another jl product is refused by the jl device before anything is written.
  sim::JlImageRecipe otherProduct = headerImageRecipe();
  otherProduct.pid = 0x3012;
  const std::string otherFile = write("other.dat", sim::buildJlImage(otherProduct));
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* err;
  } cases[] = {
      {"another jl product",
       {"--emulate", "jl", "update", otherFile, "--all", "--yes"},
       1,
       "is not an image for any connected device; nothing was sent."},
      {"no device it is for",
       {"--emulate", "rom", "update", file, "--all", "--yes"},
       1,
       "is not an image for any connected device; nothing was sent."},
      {"with --device",
       {"--emulate", "rom", "update", file, "--all", "--device", "x"},
       2,
       "--device excludes --all"},
      {"--wait without --all",
       {"--emulate", "rom", "update", file, "--wait"},
       2,
       "--wait needs --all."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = runCli(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

// --all on a bench: the question shows each device's version now and the image's, or why it
// is skipped; a device that has the image's version already is up to date, not a failure, and
// a run where every device is updated or up to date ends with 0.
TEST_F(CliProgramTest, AllShowsItsTableAndCountsUpToDateDevicesAsDone) {
  sim::JlImageRecipe current = headerImageRecipe();
  current.version = 272;  // what the emulated devices have
  current = sim::keepingItsVersion(current);
  const std::string same = write("same.dat", sim::buildJlImage(current));
  const std::string newer = write("pad.dat", sim::buildJlImage(headerImageRecipe()));

  const ProgramRun table = runCli({"--emulate", "packet,rom,jl", "update", same, "--all"}, "n\n");
  EXPECT_EQ(table.exitCode, 3);
  EXPECT_NE(table.err.find("  sim:hidraw0 (1209:5750)  2.72, up to date (use --allow-reinstall)\n"
                           "  sim:hidraw1 (1209:3209)  skipped: the image is not for it\n"
                           "  sim:hidraw2 (1209:3208)  2.72, up to date (use --allow-reinstall)\n"),
            std::string::npos)
      << table.err;

  const ProgramRun allCurrent =
      runCli({"--emulate", "packet,jl", "update", same, "--all", "--yes"}, "", {reportsEnv()});
  EXPECT_EQ(allCurrent.exitCode, 0) << allCurrent.out << allCurrent.err;
  EXPECT_NE(allCurrent.out.find("sim:hidraw0: up to date, not updated\n"
                                "sim:hidraw1: up to date, not updated\n"),
            std::string::npos)
      << allCurrent.out;
  EXPECT_EQ(allCurrent.err.find("progress"), std::string::npos) << allCurrent.err;

  // One device updated, one up to date (it got the image in the first run).
  const ProgramRun mixed = runCli({"--emulate", "packet,packet", "update", newer, "--all", "--yes"},
                                  "", {readBackEnv(), "VANTIX_EMULATE_FAULTY=0"});
  EXPECT_EQ(mixed.exitCode, 0) << mixed.err;
  const ProgramRun reinstall =
      runCli({"--emulate", "packet,jl", "update", same, "--all", "--yes", "--allow-reinstall"});
  EXPECT_EQ(reinstall.exitCode, 0) << reinstall.err;
  EXPECT_NE(reinstall.out.find("2 of 2 devices updated."), std::string::npos) << reinstall.out;
}

// --all and an image older than the devices' firmware: the question's table says each is
// refused, and why, before anyone answers; none is asked about or written to, and the summary,
// the JSON and the exit status (1, as for a refusal under --yes) count them as refused, not
// failed. The options that allow a downgrade or a reinstall make them rows to update again.
TEST_F(CliProgramTest, AllRefusesAnOlderImageBeforeAsking) {
  sim::JlImageRecipe recipe = headerImageRecipe();
  recipe.version = 270;  // the emulated devices have 2.72
  const std::string older = write("older.dat", sim::buildJlImage(sim::keepingItsVersion(recipe)));
  recipe.version = 272;
  const std::string same = write("same.dat", sim::buildJlImage(sim::keepingItsVersion(recipe)));

  const ProgramRun asked = runCli({"--emulate", "packet,jl", "update", older, "--all"}, "y\n");
  EXPECT_EQ(asked.exitCode, 1) << asked.err;
  EXPECT_NE(asked.err.find("  sim:hidraw0 (1209:5750)  2.72 → 2.70, refused: older (use "
                           "--allow-older)\n"
                           "  sim:hidraw1 (1209:3208)  2.72 → 2.70, refused: older (use "
                           "--allow-older)\n"),
            std::string::npos)
      << asked.err;
  EXPECT_NE(asked.out.find("sim:hidraw0: not updated, refused: older (use --allow-older)\n"
                           "sim:hidraw1: not updated, refused: older (use --allow-older)\n"
                           "0 of 2 devices updated, 2 refused.\n"),
            std::string::npos)
      << asked.out;
  EXPECT_EQ((asked.out + asked.err).find("New firmware"), std::string::npos) << "never asked";
  EXPECT_EQ(asked.err.find("progress"), std::string::npos) << "nothing sent";
  EXPECT_EQ(asked.out.find("failed"), std::string::npos) << asked.out;

  const ProgramRun json =
      runCli({"--emulate", "packet,jl", "update", older, "--all", "--yes", "--json"});
  EXPECT_EQ(json.exitCode, 1) << json.err;
  const nlohmann::json run = nlohmann::json::parse(json.out);
  EXPECT_EQ(run["refused"], 2);
  EXPECT_EQ(run["updated"], 0);
  EXPECT_EQ(run["exit_code"], 1);
  EXPECT_EQ(run["devices"][0]["reason"], "refused_older");

  const struct {
    std::string image;
    const char* option;
    const char* row;
  } allowed[] = {
      {older, "--allow-older", "  sim:hidraw0 (1209:5750)  2.72 → 2.70\n"},
      {same, "--allow-reinstall", "  sim:hidraw0 (1209:5750)  2.72 → 2.72\n"},
  };
  for (const auto& a : allowed) {
    SCOPED_TRACE(a.option);
    const ProgramRun table =
        runCli({"--emulate", "packet", "update", a.image, "--all", a.option}, "n\n");
    EXPECT_EQ(table.exitCode, 3) << table.err;
    EXPECT_NE(table.err.find(a.row), std::string::npos) << table.err;
  }
}

#ifndef _WIN32
// A stop asked for during --all (a second Ctrl-C) stops every run; each says so. Before the
// transfer (at the question) Ctrl-C cancels at once.
TEST_F(CliProgramTest, AllStopsOnTheSecondCtrlCAndCancelsAtTheQuestion) {
  const sim::JlImageRecipe recipe = headerImageRecipe();
  const std::string file = write("pad.dat", sim::buildJlImage(recipe));
  test::RunningProgram run(test::besideThisProgram(VANTIX_CLI_PROGRAM),
                           {"--emulate", "packet,packet", "update", file, "--all", "--yes"},
                           {readBackEnv(), "VANTIX_EMULATE_REPLY_DELAY_MS=15"});
  ASSERT_TRUE(run.waitForErr("progress sim:hidraw1 "));
  run.signal(SIGINT);
  ASSERT_TRUE(run.waitForErr("Ctrl-C again"));
  run.signal(SIGINT);
  const ProgramRun end = run.finish();
  EXPECT_EQ(end.exitCode, 3) << end.out << end.err;
  EXPECT_NE(end.out.find("sim:hidraw0: stopped, the device stays in its boot mode\n"
                         "sim:hidraw1: stopped, the device stays in its boot mode\n"),
            std::string::npos)
      << end.out;
  EXPECT_FALSE(startsWith(heldBy(dir_, 0), recipe.payload));
  EXPECT_FALSE(startsWith(heldBy(dir_, 1), recipe.payload));

  // Ctrl-C at the one question cancels, as for one device.
  test::RunningProgram asked(test::besideThisProgram(VANTIX_CLI_PROGRAM),
                             {"--emulate", "packet,packet", "update", file, "--all"});
  ASSERT_TRUE(asked.waitForErr("will be updated:"));
  asked.signal(SIGINT);
  const ProgramRun cancelled = asked.finish();
  EXPECT_EQ(cancelled.exitCode, 3) << cancelled.err;
  EXPECT_NE(cancelled.err.find("Cancelled before the transfer started"), std::string::npos);
}

// --all --wait: after the devices connected at the start, each device plugged in is updated,
// said to be up to date, or said to be skipped, one line as it ends; a Ctrl-C while no transfer
// runs ends the wait with the count. A Ctrl-C during a transfer only warns, as without --wait.
TEST_F(CliProgramTest, WaitUpdatesEachDeviceAsItIsPluggedIn) {
  const sim::JlImageRecipe recipe = headerImageRecipe();
  const std::string file = write("pad.dat", sim::buildJlImage(recipe));
  test::RunningProgram run(test::besideThisProgram(VANTIX_CLI_PROGRAM),
                           {"--emulate", "packet", "update", file, "--all", "--wait", "--yes"},
                           {readBackEnv(), "VANTIX_EMULATE_LATER=packet,rom"});
  ASSERT_TRUE(run.waitForOut("sim:hidraw2: skipped, the image is not for it\n"));
  run.signal(SIGINT);
  const ProgramRun end = run.finish();
  EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
  EXPECT_NE(end.out.find("sim:hidraw0: updated\n"), std::string::npos) << end.out;
  EXPECT_NE(end.out.find("sim:hidraw1: updated\n"), std::string::npos) << end.out;
  EXPECT_TRUE(
      end.out.ends_with("sim:hidraw2: skipped, the image is not for it\n"
                        "2 of 2 devices updated.\n"))
      << end.out;
  EXPECT_NE(end.err.find("Waiting for devices to be plugged in; Ctrl-C ends the wait."),
            std::string::npos);
  EXPECT_TRUE(startsWith(heldBy(dir_, 1), recipe.payload));

  // A device that has the image's version already; the first Ctrl-C during a later device's
  // transfer warns and the transfer goes on.
  sim::JlImageRecipe current = recipe;
  current.version = 272;
  const std::string same = write("same.dat", sim::buildJlImage(current));
  test::RunningProgram later(
      test::besideThisProgram(VANTIX_CLI_PROGRAM),
      {"--lang", "zh", "--emulate", "packet", "update", file, "--all", "--wait", "--yes"},
      {"VANTIX_EMULATE_LATER=packet", "VANTIX_EMULATE_REPLY_DELAY_MS=5"});
  ASSERT_TRUE(later.waitForErr("progress sim:hidraw1 "));
  later.signal(SIGINT);
  ASSERT_TRUE(later.waitForOut("sim:hidraw1：已更新"));
  later.signal(SIGINT);
  const ProgramRun laterEnd = later.finish();
  EXPECT_EQ(laterEnd.exitCode, 0) << laterEnd.out << laterEnd.err;
  EXPECT_NE(laterEnd.out.find("共 2 个适用"), std::string::npos) << laterEnd.out;

  test::RunningProgram upToDate(test::besideThisProgram(VANTIX_CLI_PROGRAM),
                                {"--emulate", "rom", "update", same, "--all", "--wait", "--yes"},
                                {"VANTIX_EMULATE_LATER=packet"});
  ASSERT_TRUE(upToDate.waitForOut("sim:hidraw1: up to date, not updated\n"));
  upToDate.signal(SIGINT);
  const ProgramRun upToDateEnd = upToDate.finish();
  EXPECT_EQ(upToDateEnd.exitCode, 0) << upToDateEnd.err;
  EXPECT_NE(upToDateEnd.out.find("sim:hidraw0: skipped, the image is not for it\n"),
            std::string::npos);
  EXPECT_EQ(upToDateEnd.err.find("progress"), std::string::npos);
}
#endif

}  // namespace
}  // namespace vantix
