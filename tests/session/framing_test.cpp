// SPDX-License-Identifier: MIT
#include "session/framing.h"

#include <gtest/gtest.h>

#include <numeric>

#include "device/device_table.h"
#include "sim/scripted_model.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes counting(std::size_t n) {
  Bytes bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0x40});
  return bytes;
}

class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    u.dlg.link.setDevicePath(
        u.bus().plug(MakerVendorId, 0x5750, std::make_shared<sim::ScriptedModel>()));
    ASSERT_EQ(u.dlg.link.openDevice(), 1);
  }
  /// The data bytes of each report the host wrote (after the report id), cut to `n`.
  std::vector<Bytes> reportData(std::size_t n) {
    std::vector<Bytes> data;
    for (const auto& report : u.bus().hostReports()) {
      EXPECT_EQ(report.size(), 65u);
      EXPECT_EQ(report[0], 0x00);
      data.emplace_back(report.begin() + 1, report.begin() + 1 + static_cast<std::ptrdiff_t>(n));
    }
    return data;
  }
  test::SimUpdater u;
};

TEST_F(FramingTest, CommandFramesGoOutInOneReport) {
  const struct {
    std::uint8_t command;
    Bytes data;
    Bytes expectedStart;  // length byte, then the frame
  } cases[] = {
      {4, {}, {0x05, 0x00, 0x16, 0x01, 0x00, 0x04}},
      {2, {}, {0x05, 0x00, 0x16, 0x01, 0x00, 0x02}},
      {1, counting(28), concat({0x23, 0x00, 0x16, 0x1F, 0x00, 0x01, 0x1C, 0x00}, counting(28))},
  };
  for (const auto& c : cases) {
    u.bus().clearWireLog();
    u.debug().clear();
    const int result = sendFirmwarePacket(u.dlg, kTransportHid, c.command, c.data.data(),
                                          static_cast<int>(c.data.size()));
    EXPECT_NE(result, 0);
    const auto reports = reportData(c.expectedStart.size());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], c.expectedStart) << "command " << int(c.command);
    EXPECT_EQ(u.debug().lines(), std::vector<std::string>{"SendFirmwarePacket cmd " +
                                                          std::to_string(c.command) + "\n"});
  }
}

TEST_F(FramingTest, ImageDataIsCutIntoPiecesOfAtMost39Bytes) {
  const struct {
    std::size_t dataLength;
    std::vector<std::size_t> pieces;
  } cases[] = {{32, {39}}, {0, {5}}, {100, {39, 39, 29}}};
  for (const auto& c : cases) {
    u.bus().clearWireLog();
    u.debug().clear();
    const Bytes data = counting(c.dataLength);
    EXPECT_EQ(
        sendFirmwarePacket(u.dlg, kTransportHid, 0, data.data(), static_cast<int>(data.size())),
        -1);
    // Reassemble the frame from the pieces.
    Bytes frame;
    std::vector<std::string> expectedLines;
    const auto reports = u.bus().hostReports();
    ASSERT_EQ(reports.size(), c.pieces.size()) << c.dataLength;
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i][1], c.pieces[i]);
      frame.insert(frame.end(), reports[i].begin() + 2, reports[i].begin() + 2 + c.pieces[i]);
      expectedLines.push_back("WriteHid " + std::to_string(c.pieces[i]) + " btye sucessful\n");
    }
    const Bytes header = c.dataLength > 0
                             ? Bytes{0x00, 0x16, static_cast<std::uint8_t>(c.dataLength + 3),
                                     0x00, 0x00, static_cast<std::uint8_t>(c.dataLength),
                                     0x00}
                             : Bytes{0x00, 0x16, 0x01, 0x00, 0x00};
    EXPECT_EQ(frame, concat(header, data));
    EXPECT_EQ(u.debug().lines(), expectedLines);
  }
}

TEST_F(FramingTest, ControlFrameAndOtherTransports) {
  EXPECT_NE(sendControlFrame(u.dlg, kTransportHid, kFramePoll, 0), 0);
  EXPECT_EQ(reportData(6).at(0), (Bytes{0x05, 0x00, 0x1D, 0x01, 0x00, 0x00}));
  EXPECT_TRUE(u.debug().lines().empty());

  u.bus().clearWireLog();
  EXPECT_EQ(sendControlFrame(u.dlg, 0, kFrameStart, 0), -1);
  EXPECT_EQ(sendFirmwarePacket(u.dlg, 0, 4, nullptr, 0), -1);
  const Bytes block = counting(32);
  EXPECT_EQ(sendFirmwarePacket(u.dlg, 0, 0, block.data(), 32), -1);
  EXPECT_TRUE(u.bus().hostReports().empty());
  EXPECT_TRUE(u.debug().lines().empty()) << "no command line for a frame that is not sent";
}

TEST_F(FramingTest, FailedWriteStopsTheDataPieces) {
  u.bus().unplug(u.bus().paths().at(0));
  const Bytes data = counting(100);
  EXPECT_EQ(sendFirmwarePacket(u.dlg, kTransportHid, 0, data.data(), 100), -1);
  EXPECT_EQ(u.debug().lines(), std::vector<std::string>{"WriteHid error\n"});
  EXPECT_EQ(sendControlFrame(u.dlg, kTransportHid, kFramePoll, 0), 0);
}

}  // namespace
}  // namespace vantix
