// SPDX-License-Identifier: MIT
// The recording bus keeps the order in which things happened: a device that leaves as it takes
// a report is seen leaving after that report, even by another handle while the write is still
// going on; its leaving is one line, and a write that finds it gone says so.
#include "platform/portable/recording_hid_bus.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/sim_bus.h"
#include "support/virtual_clock.h"

namespace vantix {
namespace {

/// Leaves on its first report, and lets `whileLeaving` look at the bus before the write ends.
class LeavingDevice final : public sim::DeviceModel {
 public:
  std::function<void()> whileLeaving;
  void onOutputReport(std::span<const std::uint8_t>, sim::DeviceEndpoint& endpoint) override {
    endpoint.leave();
    whileLeaving();
  }
};

TEST(RecordingHidBusTest, ADeviceThatLeavesAsItTakesAReportIsSeenLeavingAfterIt) {
  test::VirtualClock clock;
  sim::SimBus sim(clock);
  auto device = std::make_shared<LeavingDevice>();
  sim.plugAt("3-1", 0x1209, 0x0042, device);
  std::ostringstream out;
  RecordingHidBus bus(sim, clock, out);
  const std::string path = bus.enumerate().at(0).path;
  auto writer = bus.open(path, HidAccess::Write);
  auto reader = bus.open(path, HidAccess::Read);
  device->whileLeaving = [&reader] { EXPECT_FALSE(reader->connected()); };

  clock.advance(std::chrono::milliseconds(7));
  EXPECT_TRUE(writer->write(std::vector<std::uint8_t>{0x00, 0xa5}));
  EXPECT_FALSE(writer->write(std::vector<std::uint8_t>{0x00, 0x5a}));
  InputReport report{};
  EXPECT_EQ(reader->read(report, std::chrono::milliseconds(5)), ReadResult::DeviceGone);

  std::vector<nlohmann::json> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) {
    lines.push_back(nlohmann::json::parse(line));
  }
  ASSERT_EQ(lines.size(), 4u) << out.str();
  EXPECT_EQ(lines[0]["recording"], "vantix-update");
  EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"t":7,"event":"out","vendorId":4617,
      "productId":66,"port":"3-1","report":"00a5"})"));
  EXPECT_EQ(lines[2]["event"], "gone");
  EXPECT_EQ(lines[3]["report"], "005a");
  EXPECT_EQ(lines[3]["sent"], false);
}

/// Answers report 01 at once and report 02 30 ms later.
class AnsweringDevice final : public sim::DeviceModel {
 public:
  void onOutputReport(std::span<const std::uint8_t> report,
                      sim::DeviceEndpoint& endpoint) override {
    const std::uint8_t answer[] = {static_cast<std::uint8_t>(0x0a + report[0])};
    endpoint.sendInput(answer, 0, std::chrono::milliseconds(report[0] == 0x02 ? 30 : 0));
  }
};

// A report the host read says how long the read waited for it: nothing for one that was there
// as the host asked (after a pause of the host's own), as long as it took for a late one. A
// replay tells the device's delay from the host's by it.
TEST(RecordingHidBusTest, AReportReadSaysHowLongTheReadWaitedForIt) {
  test::VirtualClock clock;
  sim::SimBus sim(clock);
  sim.plugAt("3-1", 0x1209, 0x0042, std::make_shared<AnsweringDevice>());
  std::ostringstream out;
  RecordingHidBus bus(sim, clock, out);
  auto handle = bus.open(bus.enumerate().at(0).path, HidAccess::ReadWrite);
  InputReport report{};
  EXPECT_TRUE(handle->write(std::vector<std::uint8_t>{0x01}));
  clock.advance(std::chrono::milliseconds(100));  // the host's own pause
  EXPECT_EQ(handle->read(report, std::chrono::milliseconds(50)), ReadResult::Report);
  EXPECT_TRUE(handle->write(std::vector<std::uint8_t>{0x02}));
  EXPECT_EQ(handle->read(report, std::chrono::milliseconds(50)), ReadResult::Report);

  std::vector<nlohmann::json> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) {
    lines.push_back(nlohmann::json::parse(line));
  }
  ASSERT_EQ(lines.size(), 5u) << out.str();
  EXPECT_EQ(lines[2]["event"], "in");
  EXPECT_EQ(lines[2]["t"], 100);
  EXPECT_EQ(lines[2]["waited"], 0);
  EXPECT_EQ(lines[4]["event"], "in");
  EXPECT_EQ(lines[4]["t"], 130);
  EXPECT_EQ(lines[4]["waited"], 30);
}

}  // namespace
}  // namespace vantix
