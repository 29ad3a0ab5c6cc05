// SPDX-License-Identifier: MIT
// Roads on which an update, or the device found, waits for the device to do something (restart
// as another device, come back): each says something within its bound and has a way out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_loop.h"
#include "common/format.h"
#include "device/device_table.h"
#include "fresh_road.h"
#include "sim/emulated_models.h"
#include "sim/handover_device.h"
#include "sim/jl_device.h"
#include "sim/packet_device.h"
#include "sim/receiver_device.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

using namespace std::chrono_literals;

constexpr const char* kImagePath = "/images/firmware.dat";
constexpr const char* kFailure = "Firmware update failure\n";
constexpr const char* kSuccess = "\n Firmware upgraded! \n";
constexpr const char* kHint =
    "The device does not answer. Unplug it and plug it in again: the update goes on when it is "
    "back.";

struct Road : test::FreshRoad {
  std::string portOf(const std::string& path) {
    std::string port;
    for (const HidInterfaceInfo& info : u.bus().enumerate()) {
      port = info.path == path ? info.portPath : port;
    }
    return port;
  }
};

/// A receiver that takes its start request in one of three ways: it hands over at once (as the
/// emulated receiver does), it leaves and never comes back, or it stays as it is and falls
/// silent.
enum class Handover { AtOnce, LeavesForGood, StaysSilent };

class StartRequestTaker final : public sim::DeviceModel {
 public:
  StartRequestTaker(std::shared_ptr<sim::DeviceModel> inner, Handover way)
      : inner_(std::move(inner)), way_(way) {}
  void onOutputReport(std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) override {
    const bool start = report.size() >= 4 && report[0] == 0x81 && report[1] == 0x05 &&
                       report[2] == 0x00 && report[3] == 0x51;
    if (started_ || (start && way_ != Handover::AtOnce)) {
      if (start && !started_ && way_ == Handover::LeavesForGood) {
        ep.leave();
      }
      started_ = true;
      return;
    }
    inner_->onOutputReport(report, ep);
  }
  std::optional<std::uint8_t> reportId() const override { return inner_->reportId(); }

 private:
  std::shared_ptr<sim::DeviceModel> inner_;
  Handover way_;
  std::atomic<bool> started_{false};
};

// A receiver that took its start request is waited for as it restarts into the controller;
// one that does not come back (gone, or still there and silent) gets the hint within the grace
// time, and plugging it in again ends the update with a failure when it comes back as itself.
TEST(WaitingRoadsTest, AReceiverThatDoesNotHandOverIsToldAboutWithinTheGraceTime) {
  const struct {
    const char* name;
    Handover way;
  } cases[] = {
      {"hands over at once", Handover::AtOnce},
      {"leaves and never comes back", Handover::LeavesForGood},
      {"stays connected and silent", Handover::StaysSilent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Road r;
    const std::string path =
        r.u.bus().plug(MakerVendorId, 0x3109,
                       std::make_shared<StartRequestTaker>(sim::makeReceiverDevice(), c.way));
    const std::string port = r.portOf(path);
    r.u.dlg.beginDialog();
    r.u.files().add(kImagePath, sim::sampleImageFor("receiver").file);
    r.u.ui().queueFile(kImagePath);
    const auto clickedAt = r.u.clock().now();
    r.u.dlg.onUpdateClicked();
    ASSERT_TRUE(r.settle());
    if (c.way == Handover::AtOnce) {
      ASSERT_TRUE(r.loop.runUntil(
          [&] { return r.u.dlg.outcome().kind == OutcomeKind::Succeeded && r.settle(); }, 20s));
      EXPECT_EQ(r.boxes(), std::vector<std::string>{kSuccess}) << "no hint";
      continue;
    }
    EXPECT_EQ(r.u.dlg.outcome(), UpdateOutcome::awaitingDevice());
    EXPECT_EQ(r.boxes(), std::vector<std::string>{kHint});
    EXPECT_GE(r.u.clock().now() - clickedAt, 8s);
    EXPECT_LT(r.u.clock().now() - clickedAt, 9s) << "within the grace time";

    // The way out: plugged out and in, it comes back as the receiver, which cannot take the
    // image: the update is over, said, and the button is back.
    if (c.way == Handover::StaysSilent) {
      r.u.bus().unplug(path);
      r.settle();
    }
    r.u.bus().plugAt(port, MakerVendorId, 0x3109, sim::makeReceiverDevice());
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(r.boxes(), (std::vector<std::string>{kHint, kFailure}));
    EXPECT_EQ(r.u.state.imageOpen, 0u);
    EXPECT_TRUE(r.u.ui().enabled(ControlId::UpdateButton));
  }
}

// A 2007 controller asked to restart in its boot loader that does not is named, with what to
// do; discovery no longer passes it over, so plugged in again it is asked again, and the boot
// loader it restarts into this time is found and offered.
TEST(WaitingRoadsTest, A2007ControllerThatDoesNotRestartIsNamedAndAskedAgainWhenPluggedIn) {
  const std::string kNoRestart = formatText(
      "The controller %04x:2007 did not restart in its boot loader. Unplug it and plug "
      "it in again, then try again.",
      MakerVendorId);
  const struct {
    const char* name;
    int requestsBeforeRestart;  // five string requests make one ask
    std::vector<std::string> boxesAfterReplug;
  } cases[] = {
      {"never restarts", 1000, {kNoRestart, kNoRestart}},
      {"restarts when asked again", 10, {kNoRestart}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Road r;
    auto loader = std::make_shared<sim::HandOverLoader>(0x0184, 0x0110,
                                                        std::make_shared<sim::PacketDevice>());
    auto device = std::make_shared<sim::HandOverDevice>(loader, c.requestsBeforeRestart);
    const std::string path = r.u.bus().plug(MakerVendorId, 0x2007, device);
    const std::string port = r.portOf(path);
    r.u.dlg.beginDialog();
    r.settle();
    ASSERT_EQ(r.boxes(), std::vector<std::string>{kNoRestart});
    EXPECT_LE(r.u.clock().now(), 11s) << "within the hand-over's search";
    EXPECT_EQ(r.u.ui().messageBoxes()[0].caption, "Vantix Update v2.12");

    r.u.bus().unplug(path);
    r.settle();
    r.u.bus().plugAt(port, MakerVendorId, 0x2007, device);
    r.settle();
    EXPECT_EQ(r.boxes(), c.boxesAfterReplug);
    if (c.boxesAfterReplug.size() == 1) {
      EXPECT_EQ(r.u.state.deviceVersion, 0x110u) << "the boot loader was found and probed";
      EXPECT_TRUE(r.u.ui().enabled(ControlId::UpdateButton));
    }
  }
}

}  // namespace
}  // namespace vantix
