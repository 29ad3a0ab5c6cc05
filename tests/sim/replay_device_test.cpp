// SPDX-License-Identifier: MIT
// The replayed device on the emulated bus, from a recording written here: replies come as late
// as recorded (or at once), and a device that replied and then left leaves once the host has
// read its replies, coming back under its next recorded identity at the recorded port.
#include "sim/replay_device.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

// The host's polls come where its reads time out, which a loaded machine's timing decides: a
// poll the recorded host did not send is passed over while a reply, as late as recorded, is on
// its way, and a recorded poll matches a poll whatever its report buffer held behind the frame.
// A poll once every reply has been read waits for what the recording does not have, and any
// other report that differs stops the replay at its place in the recording, as before.
TEST(ReplayDeviceTest, TheHostsPollsArePassedOverOnlyWhileAReplyIsOnItsWay) {
  // A poll as the link writes it: the frame behind its length byte, then what its report
  // buffer held before. Each reply comes 30 ms after the report it follows.
  const std::string poll = "0005001d0100007777";
  const std::string recorded =
      std::string(R"({"recording":"vantix-update","version":"0.0.1","format":1}
{"t":0,"event":"out","vendorId":4617,"productId":1,"port":"1-4","report":"000701"}
{"t":30,"event":"in","vendorId":4617,"productId":1,"port":"1-4","report":"000a"}
{"t":40,"event":"out","vendorId":4617,"productId":1,"port":"1-4","report":"000702"}
{"t":80,"event":"out","vendorId":4617,"productId":1,"port":"1-4","report":"0005001d0100006666"}
{"t":110,"event":"in","vendorId":4617,"productId":1,"port":"1-4","report":"000b"}
{"t":120,"event":"out","vendorId":4617,"productId":1,"port":"1-4","report":"000703"}
{"t":150,"event":"in","vendorId":4617,"productId":1,"port":"1-4","report":"000c"}
)");
  /// The host writes a report (none: it only reads), then reads once for at most `read` ms.
  struct Step {
    std::string report;
    int read;
  };
  using Kind = ReplayDivergence::Kind;
  const struct {
    const char* name;
    std::vector<Step> host;
    std::vector<std::uint8_t> replies;  ///< what the host reads, in order
    std::optional<Kind> divergence;
    std::size_t report = 0;  ///< the divergence's, in the recording's count of host reports
    std::size_t line = 0;
  } cases[] = {
      {"the recorded host's reports",
       {{"000701", 40}, {"000702", 40}, {poll, 40}, {"000703", 40}},
       {0x0a, 0x0b, 0x0c},
       std::nullopt},
      {"polls of reads that timed out before a late reply",
       {{"000701", 10},
        {poll, 10},
        {poll, 40},
        {"000702", 40},
        {poll, 10},
        {poll, 40},
        {"000703", 10},
        {poll, 40}},
       {0x0a, 0x0b, 0x0c},
       std::nullopt},
      {"a poll once every reply was read",
       {{"000701", 40}, {"", 10}, {poll, 10}},
       {0x0a},
       Kind::OtherReport,
       2,
       4},
      {"a changed report after polls",
       {{"000701", 10}, {poll, 40}, {"000709", 40}},
       {0x0a},
       Kind::OtherReport,
       2,
       4},
      {"a report in place of the recorded poll",
       {{"000701", 40}, {"000702", 40}, {"000703", 40}},
       {0x0a},
       Kind::OtherReport,
       3,
       5},
      {"a poll past the end",
       {{"000701", 40}, {"000702", 40}, {poll, 40}, {"000703", 40}, {"", 10}, {poll, 40}},
       {0x0a, 0x0b, 0x0c},
       Kind::PastEnd,
       5,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::VirtualClock clock;
    SimBus bus(clock);
    std::istringstream in(recorded);
    std::string error;
    std::optional<Recording> recording = readRecording(in, error);
    ASSERT_TRUE(recording) << error;
    auto device = std::make_shared<ReplayDevice>(*recording, true);
    auto handle = bus.open(ReplayDevice::plugInto(bus, device), HidAccess::ReadWrite);
    std::vector<std::uint8_t> replies;
    for (const Step& step : c.host) {
      std::vector<std::uint8_t> report;
      for (std::size_t i = 0; i < step.report.size(); i += 2) {
        report.push_back(
            static_cast<std::uint8_t>(std::stoi(step.report.substr(i, 2), nullptr, 16)));
      }
      if (!report.empty() && !handle->write(report)) {
        break;
      }
      InputReport reply{};
      if (handle->read(reply, std::chrono::milliseconds(step.read)) == ReadResult::Report) {
        replies.push_back(reply[1]);
      }
    }
    EXPECT_EQ(replies, c.replies);
    const std::optional<ReplayDivergence> divergence = device->divergence();
    ASSERT_EQ(divergence.has_value(), c.divergence.has_value());
    if (divergence) {
      EXPECT_EQ(divergence->kind, *c.divergence);
      EXPECT_EQ(divergence->report, c.report);
      EXPECT_EQ(divergence->line, c.line);
    } else {
      EXPECT_TRUE(device->finished());
    }
  }
}

// A recording says how long the host's read waited for each reply: one that was there as the
// host asked (it read after a pause of its own, or late on a loaded machine) comes no later than
// the reply before it, so that a host that reads sooner finds it; one the read waited for comes
// as late as the read got it. A recording that does not say keeps every reply's recorded time.
TEST(ReplayDeviceTest, AReplyTheHostFoundThereComesNoLaterThanTheOneBeforeIt) {
  const struct {
    const char* name;
    const char* waited;  ///< the first and the second reply's, as the file has them
    bool firstAtOnce;    ///< within 10 ms of the report
    bool secondAtOnce;
  } cases[] = {
      {"both found there", R"(,"waited":0)", true, true},
      {"both waited for", R"(,"waited":3)", false, false},
      {"a recording that does not say", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replies 100 and 120 ms after the host's report.
    const std::string text =
        std::string(R"({"recording":"vantix-update","version":"0.0.1","format":1}
{"t":0,"event":"out","vendorId":4617,"productId":1,"port":"1-4","report":"0001"}
{"t":100,"event":"in","vendorId":4617,"productId":1,"port":"1-4","report":"000a")") +
        c.waited + R"(}
{"t":120,"event":"in","vendorId":4617,"productId":1,"port":"1-4","report":"000b")" +
        c.waited + "}\n";
    std::istringstream in(text);
    std::string error;
    std::optional<Recording> read = readRecording(in, error);
    ASSERT_TRUE(read) << error;
    test::VirtualClock clock;
    SimBus bus(clock);
    auto device = std::make_shared<ReplayDevice>(*read, true);
    auto handle = bus.open(ReplayDevice::plugInto(bus, device), HidAccess::ReadWrite);
    ASSERT_TRUE(handle->write(std::vector<std::uint8_t>{0x00, 0x01}));
    InputReport report{};
    for (const bool atOnce : {c.firstAtOnce, c.secondAtOnce}) {
      EXPECT_EQ(handle->read(report, std::chrono::milliseconds(10)),
                atOnce ? ReadResult::Report : ReadResult::TimedOut);
    }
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
