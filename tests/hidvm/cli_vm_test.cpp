// SPDX-License-Identifier: MIT
// The command line against emulated devices on the real kernel HID stack: uhid_device_host
// serves each device through /dev/uhid, and vantix-update-cli finds, probes and updates it
// through hidraw and the kernel's device events, as it would a plugged-in device. Both run as
// processes of their own. Runs where linux_hid_vm_test runs its tests (the hidvm VM).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/image_builder.h"
#include "sim/rom_image_builder.h"

namespace vantix {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Steady = std::chrono::steady_clock;

/// The longest a device may take to appear, and a whole update to run: the VM is emulated and
/// slow, but nothing here waits without a bound.
constexpr auto kNodeWait = 15s;
constexpr int kUpdateTimeoutSeconds = 60;

/// A started program with pipes to its standard input, output and error.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        std::optional<uid_t> asUser = std::nullopt) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls from here: this is a fork of a process with threads.
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (asUser &&
          (::setgroups(0, nullptr) != 0 || ::setgid(*asUser) != 0 || ::setuid(*asUser) != 0)) {
        ::_exit(126);
      }
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait(5s);
    }
    closeInput();
    for (int fd : {out_, err_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  void closeInput() {
    if (in_ >= 0) {
      ::close(in_);
      in_ = -1;
    }
  }

  /// Reads output and error until both end or `deadline`; false when the deadline came first.
  bool drain(Steady::time_point deadline) {
    while (out_ >= 0 || err_ >= 0) {
      if (!readSome(deadline)) {
        return false;
      }
    }
    return true;
  }

  /// Reads output until it holds a whole line that starts with `prefix` after `from`, or
  /// `deadline`; that line, without its line break.
  std::optional<std::string> waitForLine(const std::string& prefix, std::size_t& from,
                                         Steady::time_point deadline) {
    for (;;) {
      for (std::size_t end; (end = output.find('\n', from)) != std::string::npos;) {
        const std::string line = output.substr(from, end - from);
        from = end + 1;
        if (line.rfind(prefix, 0) == 0) {
          return line;
        }
      }
      if (out_ < 0 || !readSome(deadline)) {
        return std::nullopt;
      }
    }
  }

  /// Whether the program has not ended yet.
  bool running() {
    if (pid_ <= 0) {
      return false;
    }
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return done == 0;
  }

  /// The exit status once the program has ended, within `bound`; -1 when it did not end
  /// normally or in time.
  int wait(std::chrono::milliseconds bound) {
    const auto deadline = Steady::now() + bound;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (done < 0 || Steady::now() >= deadline) {
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return exitCode_;
  }

  std::string output;
  std::string errors;

 private:
  /// Waits for output or error, then reads what came; false at the deadline.
  bool readSome(Steady::time_point deadline) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    if (left <= 0ms || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_ : err_;
      if (fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) {
        ::close(fd);
        fd = -1;
        continue;
      }
      (i == 0 ? output : errors).append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  pid_t pid_ = -1;
  int exitCode_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

/// Waits for a started vantix-update-cli to end (bounded) and gives what it said.
CliRun finishCli(Child& cli) {
  cli.closeInput();
  const bool ended = cli.drain(Steady::now() + std::chrono::seconds(kUpdateTimeoutSeconds + 30));
  EXPECT_TRUE(ended) << "vantix-update-cli did not end";
  CliRun run;
  run.exitCode = ended ? cli.wait(10s) : -1;
  run.out = cli.output;
  run.err = cli.errors;
  return run;
}

/// Runs vantix-update-cli to its end (bounded).
CliRun runCli(const std::vector<std::string>& args, std::optional<uid_t> asUser = std::nullopt) {
  Child cli(VANTIX_CLI_PROGRAM, args, asUser);
  return finishCli(cli);
}

/// One emulated device served through uhid by uhid_device_host, until `finish`.
class DeviceHost {
 public:
  /// `options`: more of the host's options (--log, --tell-after, --leave-after).
  DeviceHost(const std::string& model, std::optional<std::uint8_t> reportId,
             const std::filesystem::path& readback, const std::vector<std::string>& options = {})
      : readback_(readback),
        child_(VANTIX_UHID_DEVICE_HOST, arguments(model, reportId, readback.string(), options)) {}

  /// The node at which the device is reachable under `ids` ("vvvv:pppp"), once it is.
  std::optional<std::string> waitForNode(const std::string& ids) {
    const auto deadline = Steady::now() + kNodeWait;
    while (auto line = child_.waitForLine("node ", seen_, deadline)) {
      const std::string tail = " " + ids;
      if (line->size() > tail.size() && line->ends_with(tail)) {
        return line->substr(5, line->size() - 5 - tail.size());
      }
    }
    ADD_FAILURE() << "no node for " << ids << "; the device host said:\n"
                  << child_.output << child_.errors;
    return std::nullopt;
  }

  /// Whether the host said `line` (in full) within `bound`, after what was waited for before.
  bool waitForLine(const std::string& line, std::chrono::seconds bound) {
    const auto deadline = Steady::now() + bound;
    while (auto said = child_.waitForLine(line, seen_, deadline)) {
      if (*said == line) {
        return true;
      }
    }
    return false;
  }

  /// Ends the host (by closing its input) and gives what the device holds of its image.
  Bytes finish() {
    child_.closeInput();
    EXPECT_TRUE(child_.drain(Steady::now() + 10s));
    EXPECT_EQ(child_.wait(10s), 0) << child_.errors;
    std::ifstream file(readback_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  static std::vector<std::string> arguments(const std::string& model,
                                            std::optional<std::uint8_t> reportId,
                                            const std::string& readback,
                                            const std::vector<std::string>& options) {
    std::vector<std::string> args{"--readback", readback};
    if (reportId) {
      args.insert(args.end(), {"--report-id", std::to_string(*reportId)});
    }
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(model);
    return args;
  }

  std::filesystem::path readback_;
  Child child_;
  std::size_t seen_ = 0;
};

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

bool startsWith(const Bytes& bytes, const Bytes& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

/// Where two byte strings first differ, for a failure message.
std::string firstDifference(const Bytes& actual, const Bytes& expected) {
  const auto at = std::mismatch(
      expected.begin(), expected.end(), actual.begin(),
      actual.begin() + static_cast<std::ptrdiff_t>(std::min(actual.size(), expected.size())));
  const auto offset = static_cast<std::size_t>(at.first - expected.begin());
  if (offset >= actual.size()) {
    return "the device holds only " + std::to_string(actual.size()) + " bytes";
  }
  char text[96];
  std::snprintf(text, sizeof text, "first difference at byte %zu: expected %02x, device has %02x",
                offset, expected[offset], actual[offset]);
  return text;
}

/// The last lines of a program's output, for a failure message (a verbose update says a lot).
std::string lastLines(const std::string& text, std::size_t count = 30) {
  std::size_t at = text.size();
  for (std::size_t lines = 0; at > 0 && lines <= count; --at) {
    lines += text[at - 1] == '\n' ? 1 : 0;
  }
  return text.substr(at);
}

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
  recipe.payload = sim::patternPayload(30000, 5);  // about 650 chunk writes: time for the mouse
  const auto log = dir_ / "jl-reports.log";
  // Told once the device has taken 100 reports: well into its chunks.
  DeviceHost jl("jl", std::nullopt, dir_ / "readback.bin",
                {"--log", log.string(), "--tell-after", "100"});
  ASSERT_TRUE(jl.waitForNode("1209:3208"));

  Child cli(VANTIX_CLI_PROGRAM,
            {"--lang", "en", "--verbose", "update", write("image.dat", sim::buildJlImage(recipe)),
             "--yes", "--timeout", std::to_string(kUpdateTimeoutSeconds)});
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

}  // namespace
}  // namespace vantix
