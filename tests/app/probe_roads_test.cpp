// SPDX-License-Identifier: MIT
// The probe's roads through the dialog: what a freshly found device says while it is asked who
// it is never starts anything on it, a device that leaves while it is asked does not hold the
// dialog thread, another device arriving meanwhile does not have it asked again, and the
// diagnostic lines of a whole road are the system's own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/update_run.h"
#include "controller_fixture.h"
#include "device/device_table.h"
#include "sim/emulated_models.h"
#include "sim/fault_injection.h"
#include "sim/image_builder.h"
#include "sim/packet_device.h"
#include "sim/scripted_model.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr const char* kSuccess = "\n Firmware upgraded! \n";
constexpr const char* kImagePath = "/images/firmware.dat";

/// The frame the device sends for `command` without data, as one input report.
Bytes commandReport(std::uint8_t command) {
  return {0x05, 0x00, 0x16, 0x01, 0x00, command};
}

/// An identity frame of firmware type `type`, as one input report.
Bytes identityReport(std::uint8_t type) {
  Bytes report{44, 0x00, 0x19, 40, 0x00};
  report.resize(5 + 36, 0);
  report.insert(report.end(), {type, 0x00, 0x05, 0x01});
  return report;
}

/// A packet device that, asked for its version, first sends `before` (frames of a transfer it
/// believes in) and then answers as the emulated packet device does.
class TalkativePacketDevice final : public sim::DeviceModel {
 public:
  explicit TalkativePacketDevice(std::vector<Bytes> before) : before_(std::move(before)) {}
  void onOutputReport(std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) override {
    const bool versionRequest =
        report.size() > 6 && report[1] == 5 && report[3] == 0x16 && report[6] == 0x04;
    if (versionRequest) {
      for (const Bytes& frame : before_) {
        ep.sendInput(frame);
      }
    }
    packet.onOutputReport(report, ep);
  }
  sim::PacketDevice packet;

 private:
  std::vector<Bytes> before_;
};

/// The host frames types and commands the device got, as "16/04" (a command) or "1D".
std::vector<std::string> frameKinds(const std::vector<Bytes>& frames) {
  std::vector<std::string> kinds;
  for (const Bytes& frame : frames) {
    char text[8];
    if (frame[1] == 0x16) {
      std::snprintf(text, sizeof text, "16/%02X", frame[4]);
    } else {
      std::snprintf(text, sizeof text, "%02X", frame[1]);
    }
    kinds.emplace_back(text);
  }
  return kinds;
}

int questions(test::SimUpdater& u) {
  int count = 0;
  for (const auto& box : u.ui().messageBoxes()) {
    count += box.buttons == MessageBoxButtons::OkCancel && !box.stopQuestion ? 1 : 0;
  }
  return count;
}

struct TalkCase {
  const char* road;
  std::vector<Bytes> before;
  std::size_t payload;
};

const TalkCase kTalkCases[] = {
    {"identity, ready, large image", {identityReport(1)}, 3000},
    {"identity, ready, small image", {identityReport(200)}, 20},
    {"identity of a device in another mode", {identityReport(7)}, 200},
    {"a transfer's block request and failure report",
     {commandReport(0x14), commandReport(0x15), commandReport(0x18)},
     20},
};

// Whatever a device says while it is probed, the probe only listens: no file is asked for,
// no question is shown, nothing but the version request (and polls) reaches the device, and
// the version it then tells makes the device ready. The click afterwards asks once, with the
// device's real version, and the update reaches the device whole.
TEST(ProbeRoadsTest, WhatADeviceSaysWhileItIsProbedStartsNothing) {
  for (const TalkCase& c : kTalkCases) {
    SCOPED_TRACE(c.road);
    QueueDialogLoop loop;
    test::SimUpdater u;
    u.dlg.setDialogLoop(&loop);
    auto device = std::make_shared<TalkativePacketDevice>(c.before);
    u.bus().plug(BootLoaderVendorId, 0x5750, device);
    sim::JlImageRecipe recipe;
    recipe.version = 0x0200;
    recipe.payload = sim::patternPayload(c.payload);
    u.files().add(kImagePath, sim::buildJlImage(recipe));
    u.ui().queueFile(kImagePath);  // ready for a file dialog that must not come yet

    u.dlg.beginDialog();
    loop.runPending();

    EXPECT_TRUE(u.ui().fileDialogs().empty());
    EXPECT_TRUE(u.ui().messageBoxes().empty());
    EXPECT_EQ(device->packet.startRequests(), 0u);
    for (const std::string& kind : frameKinds(device->packet.hostFrames())) {
      EXPECT_TRUE(kind == "16/04" || kind == "1D") << kind;
    }
    EXPECT_EQ(u.state.deviceVersion, 0x110u);
    ASSERT_TRUE(u.ui().enabled(ControlId::UpdateButton));

    u.dlg.onUpdateClicked();
    ASSERT_TRUE(loop.runUntil([&] { return !u.dlg.workerRunning(); }, 20s));
    loop.runPending();
    EXPECT_EQ(u.ui().fileDialogs().size(), 1u);
    ASSERT_EQ(questions(u), 1);
    for (const auto& box : u.ui().messageBoxes()) {
      EXPECT_EQ(box.text.find("231.30"), std::string::npos) << box.text;
    }
    EXPECT_EQ(u.ui().messageBoxes().back().text, kSuccess);
    EXPECT_EQ(device->packet.startRequests(), 1u);
    EXPECT_EQ(device->packet.image(), recipe.payload);
  }
}

// The command line's road (start-up, then the click, as one run): the same device is asked
// once and gets one start request.
TEST(ProbeRoadsTest, TheCommandLinesRunOnATalkativeDeviceAsksOnceAndStartsOnce) {
  QueueDialogLoop loop;
  test::SimUpdater u;
  auto device = std::make_shared<TalkativePacketDevice>(std::vector<Bytes>{identityReport(1)});
  u.bus().plug(BootLoaderVendorId, 0x5750, device);
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(3000);
  u.files().add(kImagePath, sim::buildJlImage(recipe));
  u.ui().queueFile(kImagePath);
  UpdateRun run{u.dlg, loop};
  run.start();

  UpdateRun::Watch watch;
  const auto started = u.clock().now();
  watch.lastActivity = [started] { return std::optional(started); };
  watch.stopAsked = [] { return false; };
  watch.quiet = 20s;
  const UpdateRun::Result result = run.update(watch);
  run.end();

  EXPECT_EQ(result.outcome, UpdateOutcome::succeeded());
  EXPECT_EQ(questions(u), 1);
  EXPECT_EQ(device->packet.startRequests(), 1u);
  EXPECT_EQ(device->packet.image(), recipe.payload);
  int successes = 0;
  for (const auto& box : u.ui().messageBoxes()) {
    successes += box.text == kSuccess ? 1 : 0;
    EXPECT_TRUE(box.text == kSuccess || box.buttons == MessageBoxButtons::OkCancel) << box.text;
  }
  EXPECT_EQ(successes, 1);
}

struct LeaveCase {
  const char* family;
  std::uint16_t vendor;
  std::uint16_t product;
  int exchanges;  ///< the probe's exchanges that each wait out one read to find it gone
};

// A device that leaves as soon as the probe's first query reaches it: its own handle says so,
// and the probe stops asking. The dialog thread waits out one read per exchange the family's
// probe is made of (the jl identity asks its chip and then its version; every other probe
// ends at its first read), the button does not offer the device, and the removal is handled
// as any other.
TEST(ProbeRoadsTest, ADeviceThatLeavesWhileItIsProbedDoesNotHoldTheDialogThread) {
  const LeaveCase cases[] = {
      {"packet", BootLoaderVendorId, 0x5750, 1},
      {"rom", MakerVendorId, 0x3209, 1},
      {"receiver", MakerVendorId, 0x3109, 1},
      {"jl", MakerVendorId, 0x3208, 2},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.family);
    QueueDialogLoop loop;
    test::SimUpdater u;
    u.dlg.setDialogLoop(&loop);
    u.bus().plug(c.vendor, c.product,
                 std::make_shared<sim::ScriptedModel>(
                     [](std::span<const std::uint8_t>, sim::DeviceEndpoint& ep) { ep.leave(); }));

    u.dlg.beginDialog();

    EXPECT_LE(u.clock().now(), c.exchanges * 200ms) << "the dialog thread was held";
    EXPECT_EQ(u.state.deviceVersion, kVersionUnknown);
    loop.runPending();
    EXPECT_FALSE(u.ui().enabled(ControlId::UpdateButton));
  }
}

/// A HID device of another maker (a mouse, say): the updater never writes to it.
class OtherMakersDevice final : public sim::DeviceModel {
 public:
  void onOutputReport(std::span<const std::uint8_t>, sim::DeviceEndpoint&) override {}
};

/// What arrives as our unit takes the first report of its probe.
enum class Arrival { Nothing, OtherMakersDevice, RomDeviceListedLast };

/// The reports the dialog's start-up writes to a unit of `model` (all of them its own: the
/// other device is never written), with `arrival` plugged in as the unit takes the first.
std::size_t probeReports(const std::string& model, Arrival arrival, bool& offered) {
  QueueDialogLoop loop;
  test::SimUpdater u;
  u.dlg.setDialogLoop(&loop);
  const sim::EmulatedDevice device = *sim::makeEmulatedDevice(model);
  auto plan = std::make_shared<sim::FaultPlan>(sim::DeviceFault::None, std::nullopt);
  u.bus().plug(
      device.vendorId, device.productId,
      std::make_shared<sim::FaultyModel>(device.model, plan, device.vendorId, device.productId));
  std::optional<sim::EmulatedDevice> rom;
  plan->onReport(0, [&] {
    if (arrival == Arrival::OtherMakersDevice) {
      u.bus().plug(0x1234, 0x0001, std::make_shared<OtherMakersDevice>());
    } else if (arrival == Arrival::RomDeviceListedLast) {
      rom = sim::makeEmulatedDevice("rom");
      u.bus().plug(rom->vendorId, rom->productId, rom->model);
    }
  });
  u.dlg.beginDialog();
  loop.runPending();
  offered = u.ui().enabled(ControlId::UpdateButton);
  return u.bus().hostReportCount();
}

// A device plugged in beside our unit while the dialog asks it who it is (another maker's, or a
// served one listed after ours) leaves the unit's answers as they are: the unit is asked once,
// as it is with nothing plugged in, and the button offers it. Asking it again held the dialog
// thread for a second probe: a receiver's takes 3.6 s, so the command line's update of a
// receiver ran out of its 4 s before the question and timed out.
TEST(ProbeRoadsTest, ADeviceArrivingWhileOurUnitIsProbedDoesNotHaveItAskedAgain) {
  for (const std::string& model : sim::emulatedModelNames()) {
    SCOPED_TRACE(model);
    bool offeredAlone = false;
    const std::size_t alone = probeReports(model, Arrival::Nothing, offeredAlone);
    ASSERT_GT(alone, 0u);
    for (const Arrival arrival : {Arrival::OtherMakersDevice, Arrival::RomDeviceListedLast}) {
      SCOPED_TRACE(arrival == Arrival::OtherMakersDevice ? "another maker's device"
                                                         : "a ROM device listed last");
      bool offered = false;
      EXPECT_EQ(probeReports(model, arrival, offered), alone);
      EXPECT_EQ(offered, offeredAlone);
    }
  }
}

// The diagnostic lines of a whole packet road: the device path discovery found, and the end of
// the packet worker, in the system's own words.
TEST(ProbeRoadsTest, APacketRoadWritesTheSystemsDiagnosticLines) {
  QueueDialogLoop loop;
  test::SimUpdater u;
  u.dlg.setDialogLoop(&loop);
  const std::string path =
      u.bus().plug(BootLoaderVendorId, 0x5750, std::make_shared<sim::PacketDevice>());
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(100);
  u.files().add(kImagePath, sim::buildJlImage(recipe));
  u.ui().queueFile(kImagePath);
  u.dlg.beginDialog();
  u.dlg.onUpdateClicked();
  ASSERT_TRUE(loop.runUntil([&] { return !u.dlg.workerRunning(); }, 20s));
  loop.runPending();

  const struct {
    const char* road;
    std::string line;
  } lines[] = {
      {"discovery accepts the device", "m_DevicePath:" + path + "\n"},
      {"the packet worker ends", "Exit Usb_UpdateThread\n"},
  };
  for (const auto& l : lines) {
    EXPECT_TRUE(u.debug().contains(l.line)) << l.road << ": " << l.line;
  }
}

}  // namespace
}  // namespace vantix
