// SPDX-License-Identifier: MIT
// The ROM device model on its own, as the updater's tests and emulated runs rely on it.
#include "sim/rom_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/bytes.h"
#include "rom/rom_commands.h"
#include "support/virtual_clock.h"

namespace vantix {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// Collects what the device sends.
class RecordingEndpoint final : public sim::DeviceEndpoint {
 public:
  void sendInput(std::span<const std::uint8_t> payload, std::uint8_t,
                 std::chrono::milliseconds) override {
    replies.emplace_back(payload.begin(), payload.end());
  }
  void leave() override { left = true; }
  void reenumerate(std::uint16_t, std::uint16_t, std::shared_ptr<sim::DeviceModel>) override {}
  Clock& clock() override { return clock_; }

  std::vector<Bytes> replies;
  bool left = false;

 private:
  test::VirtualClock clock_;
};

/// A report with id 0: the command word, then address and index.
Bytes command(std::uint32_t word, std::uint32_t address = 0, std::uint8_t index = 0) {
  Bytes report(65, 0);
  writeLe32(report, 1, word);
  writeLe32(report, 5, address);
  report[9] = index;
  return report;
}

Bytes piece(std::uint8_t fill) {
  Bytes report(65, fill);
  report[0] = 0;
  return report;
}

TEST(RomDeviceTest, IdentifyTellsVariantAndVersionBigEndian) {
  sim::RomDevice device(sim::RomDeviceConfig::forVariant(0x0183, 0x0112));
  RecordingEndpoint ep;
  device.onOutputReport(command(RomIdentify), ep);
  ASSERT_EQ(ep.replies.size(), 1u);
  EXPECT_EQ(Bytes(ep.replies[0].begin(), ep.replies[0].begin() + 8),
            (Bytes{0xA5, 0xE1, 0x5A, 0x1E, 0x01, 0x83, 0x01, 0x12}));
}

TEST(RomDeviceTest, PiecesAfterAnEraseAreDataEvenWhenTheyLookLikeCommands) {
  sim::RomDevice device;  // pages of 512 bytes: eight pieces
  RecordingEndpoint ep;
  device.onOutputReport(command(RomErase, 0x400, 2), ep);
  Bytes lookalike = command(RomFinish);
  std::fill(lookalike.begin() + 5, lookalike.end(), 0x11);
  device.onOutputReport(lookalike, ep);
  for (std::uint8_t j = 1; j < 8; ++j) {
    device.onOutputReport(piece(j), ep);
  }
  EXPECT_EQ(ep.replies.size(), 1u) << "pieces get no reply";
  device.onOutputReport(command(RomWrite), ep);
  device.onOutputReport(command(RomChecksumRead, 0x400, 1), ep);

  Bytes expected(lookalike.begin() + 1, lookalike.end());
  for (std::uint8_t j = 1; j < 8; ++j) {
    expected.insert(expected.end(), 64, j);
  }
  EXPECT_EQ(device.flash(0x400, 512), expected);
  EXPECT_FALSE(device.finished());
  ASSERT_EQ(ep.replies.size(), 3u);
  EXPECT_EQ(readLe32(ep.replies[2], 4), sim::romDeviceChecksum(expected));
  EXPECT_EQ(device.refusedCommands(), 0u);
}

TEST(RomDeviceTest, FlashReadsErasedWhereNothingWasWritten) {
  sim::RomDevice device;
  EXPECT_EQ(device.flash(0x7FE00, 0x400), Bytes(0x200, 0xFF)) << "cut at the end of the flash";

  RecordingEndpoint ep;
  device.onOutputReport(command(RomChecksumRead, 0x200, 1), ep);
  ASSERT_EQ(ep.replies.size(), 1u);
  EXPECT_EQ(readLe32(ep.replies[0], 4), sim::romDeviceChecksum(Bytes(512, 0xFF)));

  device.onOutputReport(command(RomErase, 0x200, 1), ep);
  for (int j = 0; j < 8; ++j) {
    device.onOutputReport(piece(0x5A), ep);
  }
  device.onOutputReport(command(RomWrite), ep);
  Bytes expected(512, 0xFF);
  expected.insert(expected.end(), 512, 0x5A);
  expected.insert(expected.end(), 512, 0xFF);
  EXPECT_EQ(device.flash(0, 1536), expected);
}

TEST(RomDeviceTest, IdentifyTellsTheVersionOfWhatItRuns) {
  // Block 0 as the host sends it, with an application's version word at its place.
  Bytes block(512, 0x00);
  writeLe16(block, sim::kRomAppVersionOffset, 0x0123);
  const struct {
    const char* what;
    bool erase;
    bool finish;
    bool keepsOld;
    std::uint16_t version;
  } cases[] = {
      {"the firmware it came with", false, false, false, 0x0110},
      {"a finish with nothing erased restarts the firmware it came with", false, true, false,
       0x0110},
      {"between an erase and the finish: the word of erased memory", true, false, false, 0xFFFF},
      {"after the finish: the application it was sent", true, true, false, 0x0123},
      {"a unit that keeps its old firmware restarts into it", true, true, true, 0x0110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::RomDevice device;
    if (c.keepsOld) {
      device.keepOldFirmware();
    }
    RecordingEndpoint ep;
    if (c.erase) {
      device.onOutputReport(command(RomErase, 0, 0), ep);
      for (std::size_t j = 0; j < 8; ++j) {
        Bytes report{0};
        report.insert(report.end(), block.begin() + 64 * j, block.begin() + 64 * (j + 1));
        device.onOutputReport(report, ep);
      }
      device.onOutputReport(command(RomWrite), ep);
    }
    if (c.finish) {
      device.onOutputReport(command(RomFinish), ep);
    }
    ep.replies.clear();
    device.onOutputReport(command(RomIdentify), ep);
    ASSERT_EQ(ep.replies.size(), 1u);
    EXPECT_EQ(readBe16(ep.replies[0], 6), c.version);
  }
}

TEST(RomDeviceTest, RefusesWhatItCannotDo) {
  sim::RomDevice device;
  RecordingEndpoint ep;
  device.onOutputReport(command(RomWrite), ep);                  // no erased page
  device.onOutputReport(command(RomErase, 0x7FF00, 0), ep);      // runs past the flash
  device.onOutputReport(command(RomChecksumRead, 0x80000), ep);  // outside the flash
  ASSERT_EQ(ep.replies.size(), 3u);
  for (const Bytes& reply : ep.replies) {
    EXPECT_EQ(reply[8], 1) << "refused";
  }
  EXPECT_EQ(device.refusedCommands(), 3u);
}

TEST(RomDeviceTest, LeavesTheBusFromTheChosenReport) {
  sim::RomDeviceFaults faults;
  faults.goneFromReport = 2;
  sim::RomDevice device(sim::RomDeviceConfig::standard(), faults);
  RecordingEndpoint ep;
  device.onOutputReport(command(RomIdentify), ep);
  EXPECT_FALSE(ep.left);
  device.onOutputReport(command(RomIdentify), ep);
  EXPECT_TRUE(ep.left) << "reports 0 and 1 handled, then gone";
  EXPECT_EQ(ep.replies.size(), 1u) << "a device that leaves does not answer on its way out";
}

}  // namespace
}  // namespace vantix
