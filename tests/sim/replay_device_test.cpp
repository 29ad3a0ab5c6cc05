// SPDX-License-Identifier: MIT
// The replayed device on the emulated bus, from a recording written here: replies come as late
// as recorded (or at once), and a device that replied and then left leaves once the host has
// read its replies, coming back under its next recorded identity at the recorded port.
#include "sim/replay_device.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/virtual_clock.h"

namespace vantix::sim {
namespace {

/// A device that answers report 01 with 0a after 50 ms and leaves; it comes back as 1209:0002
/// and answers report 02 with 0b.
constexpr const char* kRecording =
    R"({"recording":"vantix-update","version":"0.0.1","format":1}
{"t":10,"event":"out","vendorId":4617,"productId":1,"port":"1-4","report":"0001"}
{"t":60,"event":"in","vendorId":4617,"productId":1,"port":"1-4","report":"000a"}
{"t":70,"event":"gone","vendorId":4617,"productId":1,"port":"1-4"}
{"t":71,"event":"gone","vendorId":4617,"productId":1,"port":"1-4"}
{"t":900,"event":"out","vendorId":4617,"productId":2,"port":"1-4","report":"0002"}
{"t":901,"event":"in","vendorId":4617,"productId":2,"port":"1-4","report":"000b"}
)";

Recording recording() {
  std::istringstream in(kRecording);
  std::string error;
  std::optional<Recording> read = readRecording(in, error);
  EXPECT_TRUE(read) << error;
  return read ? *read : Recording{};
}

TEST(ReplayDeviceTest, RepliesComeAsLateAsRecordedAndTheDeviceLeavesOnceTheyAreRead) {
  for (const bool keepDelays : {true, false}) {
    SCOPED_TRACE(keepDelays ? "replay" : "replay-fast");
    test::VirtualClock clock;
    SimBus bus(clock);
    auto device = std::make_shared<ReplayDevice>(recording(), keepDelays);
    const std::string path = ReplayDevice::plugInto(bus, device);
    const std::vector<HidInterfaceInfo> listed = bus.enumerate();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].productId, 1);
    EXPECT_EQ(listed[0].portPath, "1-4");

    auto handle = bus.open(path, HidAccess::ReadWrite);
    ASSERT_TRUE(handle->write(std::vector<std::uint8_t>{0x00, 0x01}));
    InputReport report{};
    EXPECT_EQ(handle->read(report, std::chrono::milliseconds(20)),
              keepDelays ? ReadResult::TimedOut : ReadResult::Report);
    if (keepDelays) {
      EXPECT_EQ(handle->read(report, std::chrono::milliseconds(40)), ReadResult::Report);
    }
    EXPECT_EQ(report[1], 0x0a);
    EXPECT_TRUE(handle->connected()) << "still there while its reply waits to be read";
    EXPECT_EQ(handle->read(report, std::chrono::milliseconds(20)), ReadResult::DeviceGone);

    const std::vector<HidInterfaceInfo> back = bus.enumerate();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].productId, 2);
    EXPECT_EQ(back[0].portPath, "1-4");
    auto again = bus.open(back[0].path, HidAccess::ReadWrite);
    ASSERT_TRUE(again->write(std::vector<std::uint8_t>{0x00, 0x02}));
    EXPECT_EQ(again->read(report, std::chrono::milliseconds(20)), ReadResult::Report);
    EXPECT_EQ(report[1], 0x0b);
    EXPECT_TRUE(device->finished());
    EXPECT_FALSE(device->divergence());
  }
}

TEST(ReplayDeviceTest, AFileThatIsNoRecordingIsToldByItsLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {
           Case{"", "the file is empty"},
           Case{"{\"recording\":\"vantix-update\"}\n", "the recording holds no event"},
           Case{"{\"t\":1}\n", "line 1: not the start of a recording"},
           Case{"{\"recording\":\"vantix-update\"}\n\n{\"t\":1,\"event\":\"out\",\"vendorId\":1,"
                "\"productId\":2,\"report\":\"0g\"}\n",
                "line 3: not an event of a recording"},
       }) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    std::string error;
    EXPECT_FALSE(readRecording(in, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace vantix::sim
