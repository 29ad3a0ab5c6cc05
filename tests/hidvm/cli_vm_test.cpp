// SPDX-License-Identifier: MIT
// The command line against emulated devices on the real kernel HID stack: uhid_device_host
// serves each device through /dev/uhid, and vantix-update-cli finds, probes and updates it
// through hidraw and the kernel's device events, as it would a plugged-in device. Both run as
// processes of their own. Runs where linux_hid_vm_test runs its tests (the hidvm VM).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sim/emulated_models.h"
#include "sim/image_builder.h"
#include "sim/rom_image_builder.h"
#include "vm_processes.h"

namespace vantix {
namespace {

using namespace std::chrono_literals;
using namespace vmtest;

/// The longest a whole update may run: the VM is emulated and slow, but nothing here waits
/// without a bound.
constexpr int kUpdateTimeoutSeconds = 60;

using CliRun = ProgramRun;

/// Waits for a started vantix-update-cli to end (bounded) and gives what it said.
CliRun finishCli(Child& cli) {
  return finishProgram(cli, std::chrono::seconds(kUpdateTimeoutSeconds + 30));
}

/// Runs vantix-update-cli to its end (bounded).
CliRun runCli(const std::vector<std::string>& args, std::optional<uid_t> asUser = std::nullopt) {
  Child cli(VANTIX_CLI_PROGRAM, args, asUser);
  return finishCli(cli);
}

class CliOnTheKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vantix-cli-vm-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const Bytes& bytes) {
    const auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::filesystem::path dir_;
};

struct KernelUpdateCase {
  const char* name;
  const char* model;
  std::optional<std::uint8_t> reportId;
  const char* ids;     ///< the device as it plugs in
  const char* listed;  ///< what `list` says of it after the ids
  Bytes image;
  Bytes expectedOnDevice;  ///< what the device's memory starts with afterwards
  /// The ids the device comes back under after it leaves during the update, if it does.
  const char* returnsAs = nullptr;
};

std::vector<KernelUpdateCase> kernelUpdateCases() {
  std::vector<KernelUpdateCase> cases;
  // The ROM device holds the block data from block 0 on, behind the 64-byte header and the
  // checksum table of 40 entries.
  const Bytes rom = sim::buildRomImage(sim::RomImageRecipe{});
  const Bytes romBlocks(rom.begin() + 64 + 4 * 40, rom.end());
  cases.push_back({"rom", "rom", std::nullopt, "1209:3209",
                   "controller (ROM commands), version 1.10, ready", rom, romBlocks});

  // The receiver leaves on the start request and comes back as a jl device; the update goes
  // on there by itself.
  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(10000, 4);
  jl = sim::keepingItsVersion(jl);  // the version the device tells after the update
  cases.push_back({"receiver", "receiver", std::nullopt, "1209:3109",
                   "2.4 GHz receiver, version 2.72, ready", sim::buildJlImage(jl), jl.payload,
                   "1209:3208"});

  // The packet protocol's boot loader, which takes framed packets.
  sim::JlImageRecipe packet;
  packet.version = 0x0200;
  packet.payload = sim::patternPayload(1000, 3);
  cases.push_back({"packet", "packet", std::nullopt, "1209:5750",
                   "controller in its boot loader (packet protocol), version 2.72, ready",
                   sim::buildJlImage(packet), packet.payload});

  // Numbered reports: the kernel hands out input reports with the id byte in front.
  sim::RomImageRecipe numbered;
  numbered.seed = 7;
  const Bytes rom7 = sim::buildRomImage(numbered);
  cases.push_back({"rom with report id 5", "rom", std::uint8_t{5}, "1209:3209",
                   "controller (ROM commands), version 1.10, ready", rom7,
                   Bytes(rom7.begin() + 64 + 4 * 40, rom7.end())});
  return cases;
}

TEST_F(CliOnTheKernelTest, FindsProbesAndUpdatesEachDevice) {
  for (const KernelUpdateCase& c : kernelUpdateCases()) {
    SCOPED_TRACE(c.name);
    const auto readback = dir_ / "readback.bin";
    std::filesystem::remove(readback);
    DeviceHost device(c.model, c.reportId, readback);
    const std::optional<std::string> node = device.waitForNode(c.ids);
    ASSERT_TRUE(node);

    const CliRun list = runCli({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out, *node + " " + c.ids + " " + c.listed + "\n");

    // A device that comes back does so at another node while the old one is still held
    // open (as a program that has not noticed the removal yet holds it): the kernel keeps a
    // hidraw number until its last user closes it.
    std::optional<int> heldOpen;
    if (c.returnsAs != nullptr) {
      heldOpen = ::open(node->c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(*heldOpen, 0);
    }

    const auto start = Steady::now();
    const CliRun update =
        runCli({"--lang", "en", "--verbose", "update", write("image.dat", c.image), "--yes",
                "--timeout", std::to_string(kUpdateTimeoutSeconds)});
    const auto took = std::chrono::duration<double>(Steady::now() - start).count();
    std::printf("[ %s ] update took %.1f s\n", c.name, took);
    EXPECT_EQ(update.exitCode, 0) << update.out << lastLines(update.err);
    EXPECT_NE(update.out.find("Vantix Update v2.12: Firmware upgraded!\n"), std::string::npos)
        << update.out;

    if (c.returnsAs != nullptr) {
      ::close(*heldOpen);
      // The device came back, and the command line followed it to its new node.
      const std::optional<std::string> newNode = device.waitForNode(c.returnsAs);
      ASSERT_TRUE(newNode);
      EXPECT_NE(*newNode, *node);
      EXPECT_NE(update.err.find("m_DevicePath:" + *newNode + "\n"), std::string::npos)
          << lastLines(update.err);
    }
    const Bytes onDevice = device.finish();
    EXPECT_TRUE(startsWith(onDevice, c.expectedOnDevice))
        << firstDifference(onDevice, c.expectedOnDevice);
  }
}

// An update cut off by the program's end (killed mid-transfer, as a crash or a closed terminal
// does) leaves a device on the kernel's stack that a fresh start of the command line lists and
// updates to success.
TEST_F(CliOnTheKernelTest, AnUpdateCutOffByTheProgramsEndIsFinishedByAFreshStart) {
  sim::JlImageRecipe packet;
  packet.version = 0x0200;
  packet.payload = sim::patternPayload(20000, 6);
  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(30000, 7);
  jl = sim::keepingItsVersion(jl);
  const struct {
    const char* name;
    const char* model;
    const char* ids;
    Bytes image;
    Bytes payload;
  } cases[] = {
      {"packet", "packet", "1209:5750", sim::buildJlImage(packet), packet.payload},
      {"jl", "jl", "1209:3208", sim::buildJlImage(jl), jl.payload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto readback = dir_ / "readback.bin";
    std::filesystem::remove(readback);
    DeviceHost device(c.model, std::nullopt, readback, {"--tell-after", "200"});
    const std::optional<std::string> node = device.waitForNode(c.ids);
    ASSERT_TRUE(node);
    const std::string image = write("image.dat", c.image);
    {
      Child cut(VANTIX_CLI_PROGRAM, {"--lang", "en", "update", image, "--yes", "--timeout",
                                     std::to_string(kUpdateTimeoutSeconds)});
      ASSERT_TRUE(device.waitForLine("reports 200", kNodeWait)) << "the update did not get going";
      cut.stop(SIGKILL);
    }
    const CliRun list = runCli({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find(c.ids), std::string::npos) << list.out;
    // A packet boot loader cut off after its start request tells the version word of erased
    // memory: answering for the person, --yes takes no image for a unit of unknown version
    // without --allow-older (the refusal says so), which the person then gives.
    const CliRun again = runCli({"--lang", "en", "update", image, "--yes", "--allow-older",
                                 "--timeout", std::to_string(kUpdateTimeoutSeconds)});
    EXPECT_EQ(again.exitCode, 0) << again.out << lastLines(again.err);
    EXPECT_NE(again.out.find("Firmware upgraded!"), std::string::npos) << again.out;
    const Bytes onDevice = device.finish();
    EXPECT_TRUE(startsWith(onDevice, c.payload)) << firstDifference(onDevice, c.payload);
  }
}

// An update recorded on the kernel's stack (`--record`) replays on the emulated bus to the same
// end: the recording holds what a real device said, in a form the tests can play back.
TEST_F(CliOnTheKernelTest, ARecordingMadeOnTheKernelReplaysOnTheEmulatedBus) {
  for (const KernelUpdateCase& c : kernelUpdateCases()) {
    SCOPED_TRACE(c.name);
    const auto readback = dir_ / "readback.bin";
    std::filesystem::remove(readback);
    DeviceHost device(c.model, c.reportId, readback);
    ASSERT_TRUE(device.waitForNode(c.ids));
    const std::string image = write("image.dat", c.image);
    const std::string recording = (dir_ / "recording.jsonl").string();
    std::filesystem::remove(recording);
    const CliRun recorded = runCli({"--lang", "en", "--record", recording, "update", image, "--yes",
                                    "--timeout", std::to_string(kUpdateTimeoutSeconds)});
    EXPECT_EQ(recorded.exitCode, 0) << recorded.out << lastLines(recorded.err);
    device.finish();

    const CliRun replayed =
        runCli({"--lang", "en", "--emulate", "replay-fast:" + recording, "update", image, "--yes",
                "--timeout", std::to_string(kUpdateTimeoutSeconds)});
    EXPECT_EQ(replayed.exitCode, 0) << replayed.out << lastLines(replayed.err);
    EXPECT_NE(replayed.out.find("Firmware upgraded!"), std::string::npos) << replayed.out;
  }
}

// Two devices on the kernel's stack: both are listed, an update without --device refuses and
// sends nothing, and the one --device names is updated while the other is left alone.
TEST_F(CliOnTheKernelTest, ListsTwoDevicesAndUpdatesTheOneChosen) {
  DeviceHost first("rom", std::nullopt, dir_ / "first.bin");
  const std::optional<std::string> firstNode = first.waitForNode("1209:3209");
  DeviceHost second("rom", std::nullopt, dir_ / "second.bin");
  const std::optional<std::string> secondNode = second.waitForNode("1209:3209");
  ASSERT_TRUE(firstNode && secondNode);
  ASSERT_NE(*firstNode, *secondNode);

  const CliRun list = runCli({"list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  for (const std::string& node : {*firstNode, *secondNode}) {
    EXPECT_NE(list.out.find(node + " 1209:3209 controller (ROM commands), version 1.10, ready\n"),
              std::string::npos)
        << list.out;
  }

  const Bytes image = sim::buildRomImage(sim::RomImageRecipe{});
  const std::string file = write("image.dat", image);
  const CliRun refused = runCli({"--lang", "en", "update", file, "--yes"});
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_NE(refused.err.find("Several devices are connected"), std::string::npos);

  const CliRun update = runCli({"--lang", "en", "update", file, "--yes", "--device", *secondNode,
                                "--timeout", std::to_string(kUpdateTimeoutSeconds)});
  EXPECT_EQ(update.exitCode, 0) << update.out << lastLines(update.err);
  const Bytes blocks(image.begin() + 64 + 4 * 40, image.end());
  const Bytes onSecond = second.finish();
  const Bytes onFirst = first.finish();
  EXPECT_TRUE(startsWith(onSecond, blocks)) << "the chosen device has the image";
  EXPECT_FALSE(startsWith(onFirst, blocks)) << "the other one was left alone";
}

TEST_F(CliOnTheKernelTest, SaysHowToGetAccessToADeviceItMayNotOpen) {
  DeviceHost device("rom", std::nullopt, dir_ / "readback.bin");
  const std::optional<std::string> node = device.waitForNode("1209:3209");
  ASSERT_TRUE(node);
  // Without the updater's udev rules the node is root's alone (mode 0600): the device is
  // listed, but an update cannot reach it and says what to do.
  constexpr uid_t kNobody = 65534;
  const CliRun list = runCli({"list"}, kNobody);
  ASSERT_NE(list.exitCode, 126) << "could not become another user";
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out, *node + " 1209:3209 controller (ROM commands), not asked\n");

  const CliRun update = runCli(
      {"--lang", "en", "update", write("image.dat", sim::buildRomImage({})), "--yes"}, kNobody);
  EXPECT_EQ(update.exitCode, 4) << update.out << update.err;
  EXPECT_NE(
      update.err.find("A device is connected at " + *node + ", but this user may not open it"),
      std::string::npos)
      << update.err;
  EXPECT_NE(update.err.find("70-vantix-update.rules"), std::string::npos) << update.err;
  device.finish();
}

/// How often `part` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

/// The addresses of the jl erase commands among the output reports in a device host's log, in
/// order. A jl report: report id 0, marker 0x05, the command code (16 bits) at byte 2, the
/// address (32 bits) at byte 14; the erase command is 0x04.
std::vector<std::uint32_t> jlEraseAddresses(const std::filesystem::path& log) {
  std::vector<std::uint32_t> addresses;
  std::ifstream file(log);
  for (std::string line; std::getline(file, line);) {
    const auto byte = [&line](std::size_t i) {
      return static_cast<std::uint32_t>(std::stoul(line.substr(2 * i, 2), nullptr, 16));
    };
    if (line.size() >= 2 * 18 && byte(0) == 0x00 && byte(1) == 0x05 && byte(2) == 0x04 &&
        byte(3) == 0x00) {
      addresses.push_back(byte(14) | byte(15) << 8 | byte(16) << 16 | byte(17) << 24);
    }
  }
  return addresses;
}

// Another HID device (a mouse, nothing of ours) is plugged in while a jl device takes its
// image: the update goes on and is done once, as if nothing had come.
TEST_F(CliOnTheKernelTest, AnotherDevicePluggedInDuringAJlUpdateChangesNothing) {
  sim::JlImageRecipe recipe;
  // About 2600 chunk writes: time for the mouse's node to appear while they go on (30000 bytes
  // were once over in 1.6 s, before the mouse came, on an idle machine).
  recipe.payload = sim::patternPayload(120000, 5);
  recipe = sim::keepingItsVersion(recipe);
  const auto log = dir_ / "jl-reports.log";
  // Told once the device has taken 100 reports: well into its chunks.
  DeviceHost jl("jl", std::nullopt, dir_ / "readback.bin",
                {"--log", log.string(), "--tell-after", "100"});
  ASSERT_TRUE(jl.waitForNode("1209:3208"));

  // Without --verbose: its lines would fill the pipe nobody reads until the end, and a
  // command line held on a full pipe would look running after its transfer.
  Child cli(VANTIX_CLI_PROGRAM,
            {"--lang", "en", "update", write("image.dat", sim::buildJlImage(recipe)), "--yes",
             "--timeout", std::to_string(kUpdateTimeoutSeconds)});
  ASSERT_TRUE(jl.waitForLine("reports 100", kNodeWait)) << "the update did not get going";
  DeviceHost mouse("mouse", std::nullopt, dir_ / "mouse-readback.bin");
  ASSERT_TRUE(mouse.waitForNode("1234:5678"));
  // Only a mouse that came while the update ran tells anything.
  ASSERT_TRUE(cli.running()) << "the update was over before the mouse came; a larger image "
                                "would give the mouse time";

  const CliRun update = finishCli(cli);
  EXPECT_EQ(update.exitCode, 0) << update.out << lastLines(update.err);
  EXPECT_EQ(occurrences(update.out, ": New firmware"), 1u) << "confirmations:\n" << update.out;
  EXPECT_EQ(occurrences(update.out, "Firmware upgraded!"), 1u) << update.out;
  EXPECT_EQ(update.err.find("Firmware update failure"), std::string::npos) << update.err;

  mouse.finish();
  const Bytes onDevice = jl.finish();
  EXPECT_TRUE(startsWith(onDevice, recipe.payload)) << firstDifference(onDevice, recipe.payload);
  // One erase sequence: no block erased twice.
  const std::vector<std::uint32_t> erased = jlEraseAddresses(log);
  std::vector<std::uint32_t> distinct = erased;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_FALSE(erased.empty());
  EXPECT_EQ(erased.size(), distinct.size())
      << "erase commands: " << erased.size() << ", blocks: " << distinct.size();
}

// A packet-protocol device unplugged in the middle of its transfer: the command line says the
// device left as soon as it has gone (its hidraw node says so), rather than waiting out its
// --timeout.
TEST_F(CliOnTheKernelTest, PacketDeviceUnpluggedMidTransferFailsAtOnce) {
  sim::JlImageRecipe recipe;
  recipe.version = 0x0200;
  recipe.payload = sim::patternPayload(20000, 6);  // about 625 blocks, one report each
  const auto readback = dir_ / "readback.bin";
  DeviceHost packet("packet", std::nullopt, readback,
                    {"--tell-after", "200", "--leave-after", "200"});
  ASSERT_TRUE(packet.waitForNode("1209:5750"));

  // A run that waits for the device to come back ends only at this time-out ("Timed out",
  // exit status 5).
  constexpr int kTimeoutSeconds = 20;
  Child cli(VANTIX_CLI_PROGRAM,
            {"--lang", "en", "update", write("image.dat", sim::buildJlImage(recipe)), "--yes",
             "--timeout", std::to_string(kTimeoutSeconds)});
  ASSERT_TRUE(packet.waitForLine("reports 200", kNodeWait)) << "the update did not get going";
  const auto left = Steady::now();
  const CliRun update = finishCli(cli);
  const auto tookToEnd = Steady::now() - left;
  EXPECT_EQ(update.exitCode, 1) << update.out << lastLines(update.err);
  // A failure box is told on standard error, with the reason.
  EXPECT_NE(update.err.find("Vantix Update v2.12: Firmware update failure"), std::string::npos)
      << lastLines(update.err);
  EXPECT_NE(update.err.find("left during the update"), std::string::npos) << lastLines(update.err);
  // Its read after the removal said the device was gone: the process has ended within about a
  // second of the removal (the VM's emulated CPU given some room).
  EXPECT_LT(tookToEnd, 3s) << "the device's leaving was not seen at once";
  EXPECT_EQ(update.out.find("Firmware upgraded!"), std::string::npos) << update.out;
  EXPECT_EQ(update.err.find("Timed out"), std::string::npos) << lastLines(update.err);

  // The device left in the middle: it had taken a part of the image, and only that.
  const Bytes onDevice = packet.finish();
  EXPECT_GT(onDevice.size(), 0u);
  EXPECT_LT(onDevice.size(), recipe.payload.size());
  EXPECT_TRUE(startsWith(recipe.payload, onDevice)) << firstDifference(onDevice, recipe.payload);
}

/// The number of a hidraw node ("/dev/hidraw3": 3).
int hidrawNumber(const std::string& node) {
  return std::stoi(node.substr(node.rfind('w') + 1));
}

struct SecondDeviceCase {
  const char* name;
  const char* model;  ///< ours, updated by the command line
  const char* ids;
  Bytes image;
  Bytes expectedOnDevice;
  /// Another served model whose ids sort before ours, so that udev lists it first.
  const char* other;
  const char* otherIds;
  /// The reports the command line's probe of the other device writes (their first bytes): the
  /// only ones it may take.
  std::vector<Bytes> probes;
  /// The other device stays until the update has ended (its check after success included).
  bool staysToTheEnd = false;
};

std::vector<SecondDeviceCase> secondDeviceCases() {
  std::vector<SecondDeviceCase> cases;
  // The receiver's status and version queries (report id 0x81); never its start request.
  const std::vector<Bytes> receiverProbes = {{0x81, 0x31, 0x04, 0x00, 0x01},
                                             {0x81, 0x05, 0x00, 0x21, 0x01}};
  sim::JlImageRecipe packet;
  packet.version = 0x0200;
  packet.payload = sim::patternPayload(48000, 8);  // 1500 blocks, one report each
  // The ROM device's identify command (report id 0, A5 E1 5A 1E).
  cases.push_back({"packet, a ROM device comes and goes",
                   "packet",
                   "1209:5750",
                   sim::buildJlImage(packet),
                   packet.payload,
                   "rom",
                   "1209:3209",
                   {{0x00, 0xA5, 0xE1, 0x5A, 0x1E}}});
  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(70000, 9);  // about 1500 chunks
  jl = sim::keepingItsVersion(jl);
  cases.push_back({"jl, a receiver comes and goes", "jl", "1209:3208", sim::buildJlImage(jl),
                   jl.payload, "receiver", "1209:3109", receiverProbes});
  // The check after success asks our device again while the other is still there, listed
  // first (a ROM device's probe is quick; a receiver's reads on for seconds).
  cases.push_back({"packet, a ROM device comes and stays",
                   "packet",
                   "1209:5750",
                   sim::buildJlImage(packet),
                   packet.payload,
                   "rom",
                   "1209:3209",
                   {{0x00, 0xA5, 0xE1, 0x5A, 0x1E}},
                   true});
  return cases;
}

// While the command line updates a device, another served device is plugged in where it is
// found first (a lower hidraw node, and listed before ours: udev lists by path, and the path
// holds the ids) and unplugged again: our update goes on with its own device to a verified
// success, and the other device is at most probed.
TEST_F(CliOnTheKernelTest, AServedDeviceListedFirstMidTransferIsLeftAlone) {
  for (const SecondDeviceCase& c : secondDeviceCases()) {
    SCOPED_TRACE(c.name);
    const auto start = Steady::now();
    // A device holds the lowest free node while ours is created, then leaves it free for the
    // other device.
    std::optional<DeviceHost> placeholder;
    placeholder.emplace("mouse", std::nullopt, dir_ / "mouse.bin");
    ASSERT_TRUE(placeholder->waitForNode("1234:5678"));
    // The other device comes once ours has taken 100 reports and goes after 500 (the transfer
    // takes about 1500).
    DeviceHost ours(c.model, std::nullopt, dir_ / "ours.bin",
                    {"--tell-after", "100", "--tell-after", "500"});
    const std::optional<std::string> ourNode = ours.waitForNode(c.ids);
    ASSERT_TRUE(ourNode);
    placeholder->finish();
    placeholder.reset();

    // Not verbose: the test reads the command line's output only at its end, and a full pipe
    // would hold the transfer up.
    Child cli(VANTIX_CLI_PROGRAM, {"--lang", "en", "update", write("image.dat", c.image), "--yes",
                                   "--timeout", std::to_string(kUpdateTimeoutSeconds)});
    ASSERT_TRUE(ours.waitForLine("reports 100", kNodeWait)) << "the update did not get going";
    const auto otherLog = dir_ / "other.log";
    const auto otherReadback = dir_ / "other.bin";
    std::optional<DeviceHost> other;
    other.emplace(c.other, std::nullopt, otherReadback,
                  std::vector<std::string>{"--log", otherLog.string()});
    const std::optional<std::string> otherNode = other->waitForNode(c.otherIds);
    ASSERT_TRUE(otherNode);
    EXPECT_LT(hidrawNumber(*otherNode), hidrawNumber(*ourNode));
    EXPECT_TRUE(ours.waitForLine("reports 500", kNodeWait)) << "the transfer stopped";
    EXPECT_TRUE(cli.running()) << "the update was over before the other device came";
    if (!c.staysToTheEnd) {
      other->finish();
    }
    const CliRun update = finishCli(cli);
    if (c.staysToTheEnd) {
      other->finish();
    }
    std::printf("[ %s ] took %.1f s\n", c.name,
                std::chrono::duration<double>(Steady::now() - start).count());
    EXPECT_EQ(update.exitCode, 0) << update.out << lastLines(update.err);
    EXPECT_NE(update.out.find("Firmware upgraded!"), std::string::npos) << update.out;
    EXPECT_NE(update.out.find(", verified\n"), std::string::npos) << update.out;
    const Bytes onDevice = ours.finish();
    EXPECT_TRUE(startsWith(onDevice, c.expectedOnDevice))
        << firstDifference(onDevice, c.expectedOnDevice);

    // The other device holds what a fresh one holds and took no report but a probe's.
    std::ifstream file(otherReadback, std::ios::binary);
    const Bytes onOther{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(onOther, sim::makeEmulatedDevice(c.other)->received()) << "the other was written";
    const std::vector<Bytes> reports = loggedReports(otherLog);
    for (const Bytes& report : reports) {
      const bool probe = std::any_of(c.probes.begin(), c.probes.end(),
                                     [&](const Bytes& p) { return startsWith(report, p); });
      EXPECT_TRUE(probe) << "the other device took a report no probe writes";
    }
  }
}

}  // namespace
}  // namespace vantix
