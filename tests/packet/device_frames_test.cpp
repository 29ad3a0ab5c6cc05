// SPDX-License-Identifier: MIT
// Frames as the probe meets them (one report read, then takeProbeFrame on the dialog thread),
// frames as the worker meets them (handleDeviceFrame), and the emulated device's side of the
// wire.
#include <gtest/gtest.h>

#include "common/format.h"
#include "device/hid_link.h"
#include "packet/packet_context.h"
#include "packet/packet_update.h"
#include "packet_bench.h"
#include "session/framing.h"

namespace vantix::packet_test {
namespace {

/// Reads one report and hands its frame on, as the probe's frame read loop does.
Bytes readAndTake(PacketBench& b) {
  std::array<std::uint8_t, 64> report{};
  {
    auto lock = b.u.dlg.link.exchangeLock();
    EXPECT_EQ(b.u.dlg.link.readReport(b.u.state.inReport), kReadOk);
    report = b.u.state.inReport;
  }
  takeProbeFrame(b.u.dlg, report.data() + 1);
  return Bytes(report.begin(), report.begin() + 1 + report[0]);
}

TEST(DeviceFrames, VersionAnswerSetsTheDeviceVersion) {
  const struct {
    std::uint32_t version;
    std::vector<std::string> boxes;
  } cases[] = {
      {0x00020105, {}},
      // A device without a stored version: text 14 is shown.
      {0xFFFFFFFF,
       {"1. Plug the receiver in.\r\n\r\n2. Click the USB update button, then choose the file to "
        "upgrade."}},
  };
  for (const auto& c : cases) {
    sim::PacketDeviceConfig config;
    config.version = c.version;
    PacketBench b(config);
    b.u.state.deviceVersion = kVersionUnknown;
    sendFirmwarePacket(b.u.dlg, kTransportHid, kCmdVersion, nullptr, 0);

    const Bytes report = readAndTake(b);

    EXPECT_EQ(hex(report),
              "0B " + hex(commandFrame(kCmdVersion, {static_cast<std::uint8_t>(c.version),
                                                     static_cast<std::uint8_t>(c.version >> 8),
                                                     static_cast<std::uint8_t>(c.version >> 16),
                                                     static_cast<std::uint8_t>(c.version >> 24)})));
    EXPECT_EQ(b.u.state.deviceVersion, c.version);
    EXPECT_TRUE(b.u.debug().contains(formatText("cur_devVersion 0x%x\n", c.version)));
    EXPECT_EQ(b.boxTexts(), c.boxes);
  }
}

TEST(DeviceFrames, BlockRequestAfterTheLastBlockOfThisRunIsAnsweredWithTheFinish) {
  PacketBench b;
  b.u.state.idleFlag = 0;
  b.u.state.transferStage = 3;
  const Bytes request = {0x05, 0x00, 0x16, 0x01, 0x00, kCmdBlockRequest};
  const Bytes ignored = {0x05, 0x01, 0x16, 0x01, 0x00, kCmdBlockRequest};  // byte 0 not 0x00
  handleDeviceFrame(b.u.dlg, kTransportHid, ignored.data() + 1, ignored[0]);
  const Bytes notACommand = {0x05, 0x00, 0x04, 0x01, 0x00, kCmdBlockRequest};
  handleDeviceFrame(b.u.dlg, kTransportHid, notACommand.data() + 1, notACommand[0]);
  // The stage left from start-up is not the end of this run's transfer: before the run's
  // start request a block request sends nothing and claims nothing.
  handleDeviceFrame(b.u.dlg, kTransportHid, request.data() + 1, request[0]);
  EXPECT_TRUE(b.u.bus().hostReports().empty());
  EXPECT_TRUE(b.u.ui().messageBoxes().empty());
  EXPECT_EQ(b.u.state.idleFlag, 0u);

  packetContext(b.u.dlg).startRequestSent = true;
  handleDeviceFrame(b.u.dlg, kTransportHid, request.data() + 1, request[0]);

  EXPECT_EQ(hexFrames(b.device->hostFrames()), hexFrames({commandFrame(kCmdFinish)}));
  EXPECT_EQ(b.boxTexts(), std::vector<std::string>{"\n Firmware upgraded! \n"});
  EXPECT_TRUE(b.u.ui().visible(ControlId::DoneLabel));
  EXPECT_EQ(b.u.ui().progressHistory().back(), 0);
  EXPECT_EQ(b.u.state.idleFlag, 1u);
}

TEST(DeviceFrames, DeviceIdentifiesItselfAndPutsDataPiecesTogether) {
  sim::PacketDeviceConfig config = identity(200, 2, 0x0105);
  config.identityHead.fill(0xEE);
  PacketBench b(config);

  sendControlFrame(b.u.dlg, kTransportHid, kFrameStart, 0);
  std::array<std::uint8_t, 64> report{};
  ASSERT_EQ(b.u.dlg.link.readReport(report), kReadOk);
  // 44 frame bytes: header, 36 bytes the host does not read, type, sub-code, identity code.
  EXPECT_EQ(hex(Bytes(report.begin(), report.begin() + 5)), "2C 00 19 28 00");
  EXPECT_EQ(hex(Bytes(report.begin() + 41, report.begin() + 45)), "C8 02 05 01");

  // A start request for 100 bytes, then one data frame of 100 bytes in three pieces.
  Bytes header(28, 0);
  header[8] = 100;
  sendFirmwarePacket(b.u.dlg, kTransportHid, kCmdStartRequest, header.data(), 28);
  const Bytes data = sim::patternPayload(100);
  sendFirmwarePacket(b.u.dlg, kTransportHid, kCmdFirmwareData, data.data(), 100);
  EXPECT_EQ(b.u.bus().hostReports().size(), 1u + 1u + 3u);
  EXPECT_EQ(b.device->image(), data);
  EXPECT_EQ(b.device->blockSizes(), std::vector<std::size_t>{100});

  // It asked for the first block and, the image complete, once more for the finish.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(b.u.dlg.link.readReport(report), kReadOk);
    EXPECT_EQ(hex(Bytes(report.begin(), report.begin() + 6)), "05 " + hex(commandFrame(0x14)));
  }
  sendFirmwarePacket(b.u.dlg, kTransportHid, kCmdFinish, nullptr, 0);
  EXPECT_TRUE(b.device->finished());
  EXPECT_EQ(b.u.dlg.link.readReport(report), kReadTimedOut);  // the finish is not answered
}

}  // namespace
}  // namespace vantix::packet_test
