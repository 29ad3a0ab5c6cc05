// SPDX-License-Identifier: MIT
// The Windows command line on the real kernel HID stack: vantix-update-cli.exe runs under wine
// in the hidvm VM, and wine's HID bus driver gives it the /dev/hidrawN nodes of devices that
// uhid_device_host serves through /dev/uhid. So the Windows platform's SetupAPI enumeration,
// HidD_ and HidP_ calls and overlapped reads and writes meet a kernel HID device instead of a
// named pipe.
//
// Without udevd in the VM wine learns of hidraw devices only when its HID bus starts, so every
// device is created first and one wine session then serves all cases (a cold wine start in the
// VM takes about a minute, a warm one seconds). Each device has a serial number of its own,
// which wine puts into the interface path, so the cases name their device with --device. With
// udevd (run-windows starts it where it is installed) wine also hears of a device plugged in
// and unplugged while it runs: the last stories (a receiver's hand-over to the jl device it
// comes back as, a device unplugged mid-transfer, and the window, vantix-update.exe, played
// by window_driver.exe through a ROM update).
//
// Started by tests/hidvm/run-windows, which prepares the wine prefix; needs root, /dev/uhid,
// $WINEPREFIX and $VANTIX_WINDOWS_CLI (the .exe), else it skips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/image_builder.h"
#include "sim/rom_image_builder.h"
#include "vm_processes.h"

namespace vantix {
namespace {

using namespace std::chrono_literals;
using namespace vmtest;

/// A whole update's bound: under wine in the emulated VM a ROM update took 18-50 s.
constexpr int kUpdateTimeoutSeconds = 240;
/// The first wine program of the session starts wine's services (about a minute in the VM).
constexpr auto kColdStart = 300s;

std::string environment(const char* name, const std::string& otherwise = {}) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : otherwise;
}

/// Output without the carriage returns of Windows line ends.
std::string unixLines(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

/// One device served for the whole run.
struct ServedDevice {
  const char* serial;  ///< also its name in the test
  const char* model;
  std::optional<std::uint8_t> reportId;
  const char* ids;
  const char* listed;  ///< what `list` says of it after the ids
};

const std::vector<ServedDevice>& servedDevices() {
  static const std::vector<ServedDevice> devices{
      {"rom", "rom", std::nullopt, "1209:3209", "controller (ROM commands), version 1.10, ready"},
      {"rom-0183", "rom-0183", std::nullopt, "1209:3209",
       "controller (ROM commands), version 1.10, ready, layout 0x0183"},
      // Numbers its reports: written at the report id it declares.
      {"rom-id5", "rom", std::uint8_t{5}, "1209:3209",
       "controller (ROM commands), version 1.10, ready"},
      {"packet", "packet", std::nullopt, "1209:5750",
       "controller in its boot loader (packet protocol), version 2.72, ready"},
      {"jl", "jl", std::nullopt, "1209:3208", "jl controller, version 2.72, ready"},
      // Is only sent images it must refuse.
      {"refuser", "rom", std::nullopt, "1209:3209",
       "controller (ROM commands), version 1.10, ready"},
  };
  return devices;
}

/// The devices, their folder and the wine session, shared by every test of the run.
struct Stage {
  std::filesystem::path dir;
  std::string wine;
  std::string cli;     ///< the program's copy in the VM's own memory
  std::string window;  ///< vantix-update.exe's copy, if it was given
  std::string driver;  ///< window_driver.exe's copy, if it was given
  std::map<std::string, std::unique_ptr<DeviceHost>> hosts;
  std::unique_ptr<Child> session;
  std::map<std::string, std::string> paths;  ///< serial -> wine's interface path
  std::map<std::string, Bytes> expected;     ///< serial -> what its memory starts with
};
Stage* stage = nullptr;

std::filesystem::path logOf(const std::string& serial) {
  return stage->dir / (serial + ".log");
}
std::filesystem::path readbackOf(const std::string& serial) {
  return stage->dir / (serial + ".bin");
}

ProgramRun runCli(const std::vector<std::string>& args,
                  std::chrono::seconds bound = std::chrono::seconds(kUpdateTimeoutSeconds + 60)) {
  std::vector<std::string> all{stage->cli};
  all.insert(all.end(), args.begin(), args.end());
  Child cli(stage->wine, all);
  // Wine starts its desktop process from the first program that makes a window (the command
  // line's notice window), and that process keeps the program's output open.
  ProgramRun run = finishProgram(cli, bound, true);
  run.out = unixLines(run.out);
  run.err = unixLines(run.err);
  return run;
}

std::string write(const std::string& name, const Bytes& bytes) {
  const auto path = (stage->dir / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

/// Wine's interface path of the device with `serial` in a `list` output line, if listed.
std::optional<std::string> listedPath(const std::string& list, const std::string& serial,
                                      std::string* rest = nullptr) {
  std::size_t from = 0;
  for (std::size_t end; (end = list.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string line = list.substr(from, end - from);
    const std::size_t space = line.find(' ');
    if (space != std::string::npos && line.find("&" + serial + "&") < space) {
      if (rest != nullptr) {
        *rest = line.substr(space + 1);
      }
      return line.substr(0, space);
    }
  }
  return std::nullopt;
}

/// Whether udevd runs in the VM (tests/hidvm/run-windows starts it where it is installed).
/// Without it wine hears of no device that comes or goes once its HID bus has started.
bool udevdRuns() {
  return std::filesystem::exists("/run/udev/control");
}

/// Sets the stage up once for every test of the run.
class WineStage : public ::testing::Environment {
 public:
  void SetUp() override {
    stage = new Stage;
    stage->dir = std::filesystem::temp_directory_path() /
                 ("vantix-windows-vm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(stage->dir);
    stage->wine = environment("VANTIX_WINE", "/usr/bin/wine");
    // Wine maps the program's sections from its file; from the VM's 9p share that mapping
    // failed (an execute fault in the program's code at start-up), from the VM's memory it
    // works.
    stage->cli = (stage->dir / "vantix-update-cli.exe").string();
    std::filesystem::copy_file(environment("VANTIX_WINDOWS_CLI"), stage->cli);
    const std::string window = environment("VANTIX_WINDOWS_WINDOW");
    const std::string driver = environment("VANTIX_WINDOW_DRIVER");
    if (!window.empty() && !driver.empty()) {
      stage->window = (stage->dir / "vantix-update.exe").string();
      stage->driver = (stage->dir / "window_driver.exe").string();
      std::filesystem::copy_file(window, stage->window);
      std::filesystem::copy_file(driver, stage->driver);
    }

    for (const ServedDevice& device : servedDevices()) {
      auto host =
          std::make_unique<DeviceHost>(device.model, device.reportId, readbackOf(device.serial),
                                       std::vector<std::string>{"--serial", device.serial, "--log",
                                                                logOf(device.serial).string()});
      if (!host->waitForNode(device.ids)) {
        return;
      }
      stage->hosts[device.serial] = std::move(host);
    }
    // With udevd, wine hears of a device both from its first scan and from udevd; once a
    // device created just before wine started was missing from wine's list. So udevd has
    // handled every device before wine starts.
    if (udevdRuns()) {
      Child settle("/bin/udevadm", {"settle", "--timeout=60"});
      EXPECT_EQ(finishProgram(settle, 90s).exitCode, 0) << "udevadm settle";
    }
    // The session: a wine program that waits on its input until the run ends. Wine's services
    // (its HID bus among them) start with it and find the devices above; they keep the
    // standard output and error of the program that started them, so no other program may
    // start them: the session says when it runs (%OS% expands only in what echo prints, behind
    // the prompt).
    stage->session = std::make_unique<Child>(stage->wine, std::vector<std::string>{"cmd.exe"});
    std::size_t seen = 0;
    const auto start = Steady::now();
    bool started = stage->session->send("echo vantix-session-%OS%\n");
    while (started) {
      const auto line = stage->session->waitForLine("", seen, start + kColdStart);
      started = line.has_value();
      if (started && line->find("vantix-session-Windows_NT") != std::string::npos) {
        break;
      }
    }
    if (!started) {
      ADD_FAILURE() << "the wine session did not start:\n"
                    << stage->session->output << stage->session->errors;
      stage->session.reset();
      return;
    }
    std::printf("[ session ] wine started in %.1f s\n",
                std::chrono::duration<double>(Steady::now() - start).count());
  }

  void TearDown() override {
    if (stage->session) {
      stage->session->closeInput();
      stage->session->wait(30s);
    }
    stage->hosts.clear();
    std::filesystem::remove_all(stage->dir);
    delete stage;
    stage = nullptr;
  }
};

/// The devices that were there before wine started.
class WindowsCliOnTheKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(stage->hosts.size(), servedDevices().size()) << "not every device was created";
    ASSERT_TRUE(stage->session) << "no wine session";
  }
};

// Every device is listed, probed through its interface at its path, with what it is.
TEST_F(WindowsCliOnTheKernelTest, ListsEveryDevice) {
  const auto start = Steady::now();
  const ProgramRun list = runCli({"--lang", "en", "list"});
  std::printf("[ list ] took %.1f s\n",
              std::chrono::duration<double>(Steady::now() - start).count());
  ASSERT_EQ(list.exitCode, 0) << list.out << list.err;
  for (const ServedDevice& device : servedDevices()) {
    SCOPED_TRACE(device.serial);
    std::string rest;
    const std::optional<std::string> path = listedPath(list.out, device.serial, &rest);
    ASSERT_TRUE(path) << list.out;
    EXPECT_EQ(rest, std::string(device.ids) + " " + device.listed);
    stage->paths[device.serial] = *path;
  }
  std::size_t lines = std::count(list.out.begin(), list.out.end(), '\n');
  EXPECT_EQ(lines, servedDevices().size()) << list.out;
}

// An image that cannot be used is refused before anything of it goes out: the device is only
// asked who it is.
TEST_F(WindowsCliOnTheKernelTest, RefusesABadImageAndSendsNothingOfIt) {
  ASSERT_TRUE(stage->paths.count("refuser")) << "not listed";
  const std::string device = stage->paths["refuser"];
  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(4000, 9);
  const Bytes rom = sim::buildRomImage(sim::RomImageRecipe{});
  struct Bad {
    const char* name;
    Bytes image;
    const char* says;
  };
  const std::vector<Bad> cases{
      {"too short", Bytes(rom.begin(), rom.begin() + 20), "too short"},
      {"another family's image", sim::buildJlImage(jl), "nothing was sent to the device"},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.name);
    const ProgramRun update = runCli(
        {"--lang", "en", "update", write("bad.dat", bad.image), "--yes", "--device", device});
    EXPECT_EQ(update.exitCode, 1) << update.out << update.err;
    EXPECT_NE(update.err.find(bad.says), std::string::npos) << update.err;
    EXPECT_EQ(update.out.find("Firmware upgraded!"), std::string::npos) << update.out;
  }
  // The reports are read when the device is taken away, at the end of the run.
}

struct UpdateCase {
  const char* serial;
  Bytes image;
  Bytes expectedOnDevice;  ///< what the device's memory starts with afterwards
};

/// A ROM image's block data, behind its 64-byte header and checksum table of 40 entries.
Bytes romBlocks(const Bytes& image) {
  return Bytes(image.begin() + 64 + 4 * 40, image.end());
}

std::vector<UpdateCase> updateCases() {
  sim::JlImageRecipe packet;
  packet.version = 0x0200;
  packet.payload = sim::patternPayload(1000, 3);
  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(6000, 4);
  jl = sim::keepingItsVersion(jl);  // the version the device tells after the update
  sim::RomImageRecipe numbered;
  numbered.seed = 7;
  const Bytes rom = sim::buildRomImage(sim::RomImageRecipe{});
  const Bytes rom0183 = sim::buildRomImage(sim::RomImageRecipe::forLayout(16, 40));
  const Bytes rom7 = sim::buildRomImage(numbered);
  return {
      {"rom", rom, romBlocks(rom)},
      {"rom-0183", rom0183, romBlocks(rom0183)},
      {"rom-id5", rom7, romBlocks(rom7)},
      {"packet", sim::buildJlImage(packet), packet.payload},
      {"jl", sim::buildJlImage(jl), jl.payload},
  };
}

// Each family through the Windows platform: the update ends with the success message and
// exit status 0.
TEST_F(WindowsCliOnTheKernelTest, UpdatesEachDevice) {
  for (const UpdateCase& c : updateCases()) {
    SCOPED_TRACE(c.serial);
    ASSERT_TRUE(stage->paths.count(c.serial)) << "not listed";
    const auto start = Steady::now();
    const ProgramRun update = runCli(
        {"--lang", "en", "--verbose", "update", write("image.dat", c.image), "--yes", "--device",
         stage->paths[c.serial], "--timeout", std::to_string(kUpdateTimeoutSeconds)});
    std::printf("[ %s ] update took %.1f s\n", c.serial,
                std::chrono::duration<double>(Steady::now() - start).count());
    EXPECT_EQ(update.exitCode, 0) << update.out << lastLines(update.err);
    EXPECT_NE(update.out.find("Vantix Update v2.12: Firmware upgraded!\n"), std::string::npos)
        << update.out;
    stage->expected[c.serial] = c.expectedOnDevice;
  }
}

// Once the devices are taken away: each holds its image, took every report at its output
// report length with its report id in front, and the refused images left the refuser with
// nothing but questions of who it is.
TEST_F(WindowsCliOnTheKernelTest, DevicesHoldTheirImagesAndTookWholeReports) {
  for (const ServedDevice& device : servedDevices()) {
    SCOPED_TRACE(device.serial);
    const Bytes onDevice = stage->hosts[device.serial]->finish();
    const auto expected = stage->expected.find(device.serial);
    if (expected != stage->expected.end()) {
      EXPECT_TRUE(startsWith(onDevice, expected->second))
          << firstDifference(onDevice, expected->second);
    }
    const std::vector<Bytes> reports = loggedReports(logOf(device.serial));
    EXPECT_FALSE(reports.empty());
    const std::uint8_t id = device.reportId.value_or(0);
    const auto whole = [id](const Bytes& report) { return report.size() == 65 && report[0] == id; };
    EXPECT_TRUE(std::all_of(reports.begin(), reports.end(), whole))
        << "a report of another length or id; the first: "
        << std::find_if_not(reports.begin(), reports.end(), whole)->size() << " bytes";
    if (std::string(device.serial) == "refuser") {
      // The identify command, A5 E1 5A 1E, and nothing else.
      const auto identify = [](const Bytes& report) {
        return report.size() >= 5 && report[1] == 0xA5 && report[2] == 0xE1 && report[3] == 0x5A &&
               report[4] == 0x1E;
      };
      EXPECT_TRUE(std::all_of(reports.begin(), reports.end(), identify))
          << "the refuser was sent more than questions of who it is";
    }
  }
  stage->hosts.clear();
}

/// Devices that come and go while wine runs; they follow the devices above, which are gone by
/// then (so each of these is the only device, as in a user's hand).
class WindowsCliMovingDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stage->session) << "no wine session";
    stage->hosts.clear();  // whatever the tests before left
    if (!udevdRuns()) {
      GTEST_SKIP() << "no udevd in the VM (install udev): wine does not hear of new devices";
    }
  }
};

// A receiver plugged in after wine started is listed, asked through the 0x81 report its
// descriptor declares; its update hands over to the jl device it comes back as, and the
// command line follows it there.
TEST_F(WindowsCliMovingDeviceTest, FollowsAReceiverThatComesBackAsAJlDevice) {
  DeviceHost receiver("receiver", std::nullopt, readbackOf("receiver"), {"--serial", "receiver"});
  ASSERT_TRUE(receiver.waitForNode("1209:3109"));
  const ProgramRun list = runCli({"--lang", "en", "list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  std::string rest;
  EXPECT_TRUE(listedPath(list.out, "receiver", &rest)) << list.out;
  EXPECT_EQ(rest, "1209:3109 2.4 GHz receiver, version 2.72, ready");

  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(6000, 8);
  jl = sim::keepingItsVersion(jl);
  const ProgramRun update =
      runCli({"--lang", "en", "--verbose", "update", write("receiver.dat", sim::buildJlImage(jl)),
              "--yes", "--timeout", std::to_string(kUpdateTimeoutSeconds)});
  EXPECT_EQ(update.exitCode, 0) << update.out << lastLines(update.err);
  EXPECT_NE(update.out.find("Vantix Update v2.12: Firmware upgraded!\n"), std::string::npos)
      << update.out;
  EXPECT_TRUE(receiver.waitForNode("1209:3208"));
  const Bytes onDevice = receiver.finish();
  EXPECT_TRUE(startsWith(onDevice, jl.payload)) << firstDifference(onDevice, jl.payload);
}

// A packet-protocol device unplugged in the middle of its transfer: the update fails as soon
// as the device has gone, saying it left, rather than waiting out its --timeout.
TEST_F(WindowsCliMovingDeviceTest, PacketDeviceUnpluggedMidTransferFailsAtOnce) {
  sim::JlImageRecipe recipe;
  recipe.version = 0x0200;
  recipe.payload = sim::patternPayload(20000, 6);  // about 625 blocks, one report each
  DeviceHost packet("packet", std::nullopt, readbackOf("gone"),
                    {"--serial", "gone", "--leave-after", "200"});
  ASSERT_TRUE(packet.waitForNode("1209:5750"));
  const ProgramRun list = runCli({"--lang", "en", "list"});
  ASSERT_TRUE(listedPath(list.out, "gone")) << list.out << list.err;

  // A run that waits for the device to come back ends only at this time-out ("Timed out",
  // exit status 5).
  constexpr int kTimeoutSeconds = 120;
  const auto start = Steady::now();
  const ProgramRun update =
      runCli({"--lang", "en", "--verbose", "update", write("gone.dat", sim::buildJlImage(recipe)),
              "--yes", "--timeout", std::to_string(kTimeoutSeconds)});
  std::printf("[ unplugged ] the update ended after %.1f s\n",
              std::chrono::duration<double>(Steady::now() - start).count());
  EXPECT_EQ(update.exitCode, 1) << update.out << lastLines(update.err);
  EXPECT_NE(update.err.find("Vantix Update v2.12: Firmware update failure"), std::string::npos)
      << lastLines(update.err);
  EXPECT_NE(update.err.find("left during the update"), std::string::npos) << lastLines(update.err);
  EXPECT_EQ(update.err.find("Timed out"), std::string::npos) << lastLines(update.err);

  // The device left in the middle: it had taken a part of the image, and only that.
  const Bytes onDevice = packet.finish();
  EXPECT_GT(onDevice.size(), 0u);
  EXPECT_LT(onDevice.size(), recipe.payload.size());
  EXPECT_TRUE(startsWith(recipe.payload, onDevice)) << firstDifference(onDevice, recipe.payload);
}

/// A path of the VM as wine's Z: drive shows it (the file dialog takes Windows paths).
std::string onDriveZ(const std::string& path) {
  std::string windows = "Z:" + path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

// The window once: vantix-update.exe on wine's null display driver, played by window_driver.exe
// (window messages from another process, as the window tests send them) through a ROM update of
// the only device: the button, the file dialog, the confirmation and the box that ends it.
TEST_F(WindowsCliMovingDeviceTest, TheWindowUpdatesARomDevice) {
  if (stage->window.empty()) {
    GTEST_SKIP() << "VANTIX_WINDOWS_WINDOW and VANTIX_WINDOW_DRIVER are not set";
  }
  DeviceHost rom("rom", std::nullopt, readbackOf("window"), {"--serial", "window"});
  ASSERT_TRUE(rom.waitForNode("1209:3209"));
  sim::RomImageRecipe recipe;
  recipe.seed = 9;
  const Bytes image = sim::buildRomImage(recipe);
  const std::string path = onDriveZ(write("window.dat", image));

  Child window(stage->wine, {stage->window});
  Child driver(stage->wine, {stage->driver, path});
  const auto start = Steady::now();
  const ProgramRun played = finishProgram(driver, 600s, true);
  std::printf("[ window ] the update through the window took %.1f s\n",
              std::chrono::duration<double>(Steady::now() - start).count());
  EXPECT_EQ(played.exitCode, 0) << played.out << played.err;
  // The confirmation with both versions, then the success box (in the system's language).
  EXPECT_NE(played.out.find("1.12"), std::string::npos) << played.out;
  EXPECT_NE(played.out.find("1.10"), std::string::npos) << played.out;
  const bool succeeded = played.out.find("Firmware upgraded!") != std::string::npos ||
                         played.out.find("升级成功") != std::string::npos;
  EXPECT_TRUE(succeeded) << played.out;
  EXPECT_NE(window.wait(60s), -1) << "the window did not end when closed";

  const Bytes onDevice = rom.finish();
  EXPECT_TRUE(startsWith(onDevice, romBlocks(image)))
      << firstDifference(onDevice, romBlocks(image));
}

}  // namespace
}  // namespace vantix

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::geteuid() != 0 || ::access("/dev/uhid", F_OK) != 0) {
    std::printf(
        "windows_cli_vm_test: skipped: needs root and /dev/uhid (the hidvm VM; run it through "
        "tests/hidvm/run-windows)\n");
    return 0;
  }
  if (std::getenv("WINEPREFIX") == nullptr || std::getenv("VANTIX_WINDOWS_CLI") == nullptr) {
    std::printf("windows_cli_vm_test: skipped: WINEPREFIX and VANTIX_WINDOWS_CLI are not set\n");
    return 0;
  }
  // Line by line: the run's lines reach the VM's caller as they come.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::testing::AddGlobalTestEnvironment(new vantix::WineStage);
  return RUN_ALL_TESTS();
}
