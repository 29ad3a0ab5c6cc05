// SPDX-License-Identifier: MIT
#include "device/hid_link.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "device/device_table.h"
#include "sim/scripted_model.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks how the device link frames, sends and reads reports, using a scripted model on a
// simulated bus. Payloads made by `iota` count upwards, so a byte's value tells which data
// position it came from. A test that exchanges reports plugs a model, sets its path and opens the
// link, then inspects what the bus recorded from the host or what a read delivers. WriteReport
// keeps its buffer between calls, which several tests make visible, and timeouts are measured on
// the simulated clock.
Bytes iota(std::size_t count, std::uint8_t first) {
  Bytes bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

class HidLinkTest : public ::testing::Test {
 protected:
  // Sets the path directly, without a search, and leaves the device closed: a test must call
  // OpenDevice before it writes or reads.
  void plugEcho() {
    // Answers every report with a copy of its bytes after the report id.
    auto model = std::make_shared<sim::ScriptedModel>(
        [](std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) {
          ep.sendInput(report.subspan(1));
        });
    path = u.bus().plug(MakerVendorId, 0x3209, model);
    u.dlg.link.setDevicePath(path);
  }

  test::SimUpdater u;
  DeviceLink& hid = u.dlg.link;
  std::string path;
};

TEST_F(HidLinkTest, WriteReportSendsSixtyFiveBytesWithStaleTail) {
  plugEcho();
  ASSERT_EQ(hid.openDevice(), 1);
  const Bytes full = iota(65, 1);
  ASSERT_NE(hid.writeReport(full), 0);
  const Bytes shortData = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  ASSERT_NE(hid.writeReport(shortData), 0);

  const auto reports = u.bus().hostReports();
  ASSERT_EQ(reports.size(), 2u);
  // 65 data bytes: 65 bytes go out, the 65th data byte is not among them.
  Bytes expectedFull = {0x00};
  expectedFull.insert(expectedFull.end(), full.begin(), full.begin() + 64);
  EXPECT_EQ(reports[0], expectedFull);
  // Six data bytes: 0x00, the six bytes, then bytes 7..64 of the earlier report.
  Bytes expectedShort = expectedFull;
  std::copy(shortData.begin(), shortData.end(), expectedShort.begin() + 1);
  EXPECT_EQ(reports[1], expectedShort);
}

TEST_F(HidLinkTest, WriteReport81SendsCountBytesBehindTheId) {
  plugEcho();
  ASSERT_EQ(hid.openDevice(), 1);
  const Bytes data = iota(64, 0x10);
  ASSERT_NE(hid.writeReport81(data), 0);
  Bytes expected = {0x81};
  expected.insert(expected.end(), data.begin(), data.begin() + 63);
  EXPECT_EQ(u.bus().hostReports().at(0), expected);
}

TEST_F(HidLinkTest, WriteReportIdBuildsItsOwnReportAndLeavesTheSharedBufferAlone) {
  plugEcho();
  ASSERT_EQ(hid.openDevice(), 1);
  ASSERT_NE(hid.writeReport(iota(64, 1)), 0);
  ASSERT_NE(hid.writeReportId(Bytes(64, 0xEE), 0), 0);
  ASSERT_NE(hid.writeReport(Bytes(6, 0x55)), 0);
  const auto reports = u.bus().hostReports();
  Bytes expectedId(65, 0xEE);
  expectedId[0] = 0;
  EXPECT_EQ(reports[1], expectedId);
  // The third report's tail still comes from the first, not from the writeReportId report.
  EXPECT_EQ(reports[2][7], 7);
  EXPECT_EQ(reports[2][64], 64);
}

TEST_F(HidLinkTest, WritesWithoutHandleFailAndReadsReturnNoHandleAtOnce) {
  const auto before = u.clock().now();
  std::array<std::uint8_t, 64> buffer{};
  EXPECT_EQ(hid.readReport(buffer), kReadNoHandle);
  EXPECT_EQ(u.clock().now(), before);
  EXPECT_EQ(hid.writeReport(Bytes(65, 1)), 0);
  EXPECT_EQ(hid.writeReport81(Bytes(64, 1)), 0);
  EXPECT_EQ(hid.writeReportId(Bytes(64, 1), 0), 0);
  EXPECT_EQ(hid.queryIndexedStrings(), 0);
}

TEST_F(HidLinkTest, ReadTimeoutIsTenAtConstructionAndTwoHundredAfterOpen) {
  EXPECT_EQ(hid.readTimeout(), kReadTimeoutAtConstruction);
  plugEcho();
  ASSERT_EQ(hid.openDevice(), 1);
  EXPECT_EQ(hid.readTimeout(), 200u);
  hid.setReadTimeout(10);
  std::array<std::uint8_t, 64> buffer{};
  buffer.fill(0x77);
  const auto before = u.clock().now();
  EXPECT_EQ(hid.readReport(buffer), kReadTimedOut);
  EXPECT_EQ(u.clock().now() - before, std::chrono::milliseconds(10));
  EXPECT_EQ(buffer[0], 0x77) << "a timed-out read leaves the destination as it was";
}

TEST_F(HidLinkTest, ReadReportCopiesCountPayloadBytes) {
  plugEcho();
  ASSERT_EQ(hid.openDevice(), 1);
  ASSERT_NE(hid.writeReport(iota(64, 1)), 0);
  std::array<std::uint8_t, 4> four{};
  EXPECT_EQ(hid.readReport(four), kReadOk);
  EXPECT_EQ(four, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));

  // Count 0 waits for a report and copies nothing.
  ASSERT_NE(hid.writeReport(iota(64, 1)), 0);
  EXPECT_EQ(hid.readReport({}), kReadOk);
  EXPECT_EQ(hid.readReport({}), kReadTimedOut);
}

TEST_F(HidLinkTest, QueryIndexedStringsStopsAtTheFirstFailure) {
  std::vector<std::pair<int, std::size_t>> requests;
  auto model = std::make_shared<sim::ScriptedModel>(
      nullptr, [&](std::uint8_t index, std::size_t length, sim::DeviceEndpoint&) {
        requests.emplace_back(index, length);
        return requests.size() != 3;
      });
  hid.setDevicePath(u.bus().plug(MakerVendorId, 0x2007, model));
  ASSERT_EQ(hid.openDevice(), 1);
  EXPECT_EQ(hid.queryIndexedStrings(), 0);
  EXPECT_EQ(requests, (std::vector<std::pair<int, std::size_t>>{{254, 14}, {254, 15}, {254, 16}}));

  requests.clear();
  auto willing = std::make_shared<sim::ScriptedModel>(
      nullptr, [&](std::uint8_t index, std::size_t length, sim::DeviceEndpoint&) {
        requests.emplace_back(index, length);
        return true;
      });
  hid.setDevicePath(u.bus().plug(MakerVendorId, 0x2007, willing));
  ASSERT_EQ(hid.openDevice(), 1);
  EXPECT_EQ(hid.queryIndexedStrings(), 1);
  EXPECT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests.back(), (std::pair<int, std::size_t>{254, 18}));
}

}  // namespace
}  // namespace vantix
