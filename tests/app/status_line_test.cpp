// SPDX-License-Identifier: MIT
// The status line under the window's steps, through the scripted window: which line the dialog
// shows when, as a device is found, updated, waited for, stopped or unplugged.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_loop.h"
#include "device/device_table.h"
#include "sim/emulated_models.h"
#include "sim/packet_device.h"
#include "sim/receiver_device.h"
#include "sim/rom_device.h"
#include "sim/rom_image_builder.h"
#include "sim/scripted_model.h"
#include "support/erased_rom_unit.h"
#include "support/restarting_unit.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

using namespace std::chrono_literals;

constexpr const char* kImage = "/images/firmware.dat";
// The trailing space belongs to the prefix, so cutting its length off "text status Found: …"
// leaves "Found: …" with no blank in front.
constexpr const char* kStatusText = "text status ";

// One case's updater with its own loop and clock. The test thread plays the dialog thread: what
// workers and bus notices post is handled when settle() runs the loop.
struct Road {
  Road() { u.dlg.setDialogLoop(&loop); }
  void settle() {
    // Waiting for the worker to stop is not enough: the count of ends must also have caught up
    // with the starts. The result is not checked here, so a run that exceeds the 20 s shows up as
    // a mismatch in the compared lines.
    loop.runUntil(
        [&] { return !u.dlg.workerRunning() && u.dlg.workerEnds() == u.dlg.workerStarts(); }, 20s);
    // With no worker running, the condition above may hold from the outset, for instance right
    // after a plug or unplug. This call handles the notices still queued, without which the line
    // for that change could be missing.
    loop.runPending();
  }
  // Returns the bus path, which a case needs to unplug the unit later.
  std::string plug(const std::string& model) {
    const auto device = sim::makeEmulatedDevice(model);
    return u.bus().plug(device->vendorId, device->productId, device->model);
  }
  /// Starts the dialog and settles it.
  void start() {
    u.dlg.beginDialog();
    settle();
  }
  /// Clicks the button with the sample image of `model`, confirmed, and runs to the end.
  void update(const std::string& model) {
    // The file and the answer to the file dialog must be in place before the click, which sets off
    // the worker that asks for them. No answer is queued for the confirmation; the scripted
    // window's default lets the update proceed.
    u.files().add(kImage, sim::sampleImageFor(model).file);
    u.ui().queueFile(kImage);
    u.dlg.onUpdateClicked();
    settle();
  }
  /// The status line's texts, in the order they were shown.
  std::vector<std::string> lines() {
    // Repeats are kept, since a text may rightly return: the restarting unit shows its "Updating"
    // line twice, with the wait in between.
    std::vector<std::string> shown;
    for (const std::string& event : u.ui().events()) {
      if (event.starts_with(kStatusText)) {
        shown.push_back(event.substr(std::string(kStatusText).size()));
      }
    }
    return shown;
  }

  // The clock and the loop are declared before the updater that holds pointers to them, so they
  // are built first and destroyed last.
  test::ClockWithReturn clock;
  QueueDialogLoop loop;
  test::SimUpdater u{&clock};
};

/// A receiver that leaves when it takes its start request, and does not come back by itself.
class LeavesAtItsStartRequest final : public sim::DeviceModel {
 public:
  explicit LeavesAtItsStartRequest(std::shared_ptr<sim::DeviceModel> receiver)
      : receiver_(std::move(receiver)) {}
  void onOutputReport(std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) override {
    // The size test has to come first: it keeps a report shorter than four bytes from being read
    // past its end.
    if (report.size() >= 4 && report[0] == 0x81 && report[1] == 0x05 && report[2] == 0x00 &&
        report[3] == 0x51) {
      // The wrapped receiver never sees this request. Nothing plugs the unit in again, so the case
      // ends on the line that waits for its return.
      ep.leave();
      return;
    }
    receiver_->onOutputReport(report, ep);
  }
  // Passed through like all other reports, so the host meets the same report ID as with the plain
  // receiver.
  std::optional<std::uint8_t> reportId() const override { return receiver_->reportId(); }

 private:
  std::shared_ptr<sim::DeviceModel> receiver_;
};

/// A packet device that answers as one until `chatters` is set, then only chatters (a frame
/// the host passes over, for every report): an update that runs until it is stopped.
void plugChatteringPacketDevice(Road& r, std::shared_ptr<std::atomic<bool>> started) {
  // The model's callback holds the packet device and the flag by shared pointer, because both are
  // used long after this function has returned.
  auto packet = std::make_shared<sim::PacketDevice>();
  r.u.bus().plug(
      MakerVendorId, 0x5750,
      std::make_shared<sim::ScriptedModel>(
          [packet, started](std::span<const std::uint8_t> report, sim::DeviceEndpoint& endpoint) {
            // Read anew at each report, so the switch takes effect in mid-update. From then on the
            // packet device receives nothing and its state stands still.
            if (*started) {
              endpoint.sendInput(std::array<std::uint8_t, 5>{4, 0x00, 0x04, 0x00, 0x00});
              return;
            }
            packet->onOutputReport(report, endpoint);
          }));
}

/// Clicks for a packet update whose device falls silent `when` its firmware is touched, or at
/// once; then closes the window and stops the update.
void stopPacketUpdate(Road& r, bool once_touched) {
  auto chatters = std::make_shared<std::atomic<bool>>(false);
  plugChatteringPacketDevice(r, chatters);
  // The flag is still false here, so the probe at start-up is answered and the first line can tell
  // version 2.72.
  r.start();
  if (once_touched) {
    r.u.dlg.onFirmwareTouched = [chatters, &r] {
      *chatters = true;
      // Setting the flag posts nothing to the loop; the wake makes the wait below look at its
      // condition again.
      r.loop.wake();
    };
  } else {
    *chatters = true;
  }
  r.u.files().add(kImage, sim::sampleImageFor("packet").file);
  r.u.ui().queueFile(kImage);
  r.u.dlg.onUpdateClicked();
  // Waits only in the touched case; otherwise the flag is already true. A failed assertion leaves
  // just this function, and the caller still compares the lines.
  ASSERT_TRUE(r.loop.runUntil([&] { return *chatters == true; }, 20s));
  // Answers the question that mayClose() puts to the user while an update is running.
  r.u.ui().queueAnswer(MessageBoxAnswer::Ok);
  EXPECT_TRUE(r.u.dlg.mayClose());
  r.settle();
}

TEST(StatusLineTest, SaysWhatTheUpdaterSeesAtEachStep) {
  // Each road drives one updater from start to end, and its lines must match the whole list in
  // order: a missing, extra or repeated line fails the case.
  const struct {
    const char* name;
    UiLanguageId language;
    std::function<void(Road&)> road;
    std::vector<std::string> lines;
  } cases[] = {
      {"no device, then one plugged in",
       UiLanguageId::English,
       [](Road& r) {
         r.start();
         r.plug("jl");
         r.settle();
       },
       {"No device: plug it in", "Found: jl controller, version 2.72"}},
      {"no device, then one plugged in, in Chinese",
       UiLanguageId::ChinesePrc,
       [](Road& r) {
         r.start();
         r.plug("jl");
         r.settle();
       },
       {"没有设备：请插入设备", "已找到：jl 手柄，版本 2.72"}},
      {"unplugged",
       UiLanguageId::English,
       [](Road& r) {
         const std::string path = r.plug("rom");
         r.start();
         r.u.bus().unplug(path);
         r.settle();
       },
       {"Found: controller (ROM commands), version 1.10", "No device: plug it in"}},
      {"an update to its success: the version it tells afterwards",
       UiLanguageId::English,
       [](Road& r) {
         r.plug("rom");
         r.start();
         r.update("rom");
       },
       {"Found: controller (ROM commands), version 1.10", "Updating — do not unplug the device",
        "Found: controller (ROM commands), version 1.12"}},
      {"a receiver that leaves to hand over and is not back yet",
       UiLanguageId::English,
       [](Road& r) {
         // The wrapper stands in for the model that plug() would make, so the bus is called
         // directly.
         r.u.bus().plug(MakerVendorId, 0x3109,
                        std::make_shared<LeavesAtItsStartRequest>(sim::makeReceiverDevice()));
         r.start();
         r.update("receiver");
       },
       {"Found: 2.4 GHz receiver, version 2.72", "Updating — do not unplug the device",
        "Waiting for the device to come back…"}},
      {"a unit that restarts after its update, in Chinese",
       UiLanguageId::ChinesePrc,
       [](Road& r) {
         // The unit goes away once the ROM device reports itself finished and returns after 12 s
         // on the case's own clock. The second "Updating" line belongs to the check that follows
         // its return.
         auto rom = std::make_shared<sim::RomDevice>();
         std::make_shared<test::RestartingUnit>(
             r.u.bus(), &r.clock, rom, [rom] { return rom->finished(); }, 12s)
             ->plug(MakerVendorId, 0x3209);
         r.start();
         r.u.files().add(kImage, sim::buildRomImage(sim::RomImageRecipe{}));
         r.u.ui().queueFile(kImage);
         r.u.dlg.onUpdateClicked();
         r.settle();
       },
       {"已找到：手柄（ROM 命令），版本 1.10", "正在更新——请勿拔出设备", "正在等待设备重新启动…",
        "正在更新——请勿拔出设备", "已找到：手柄（ROM 命令），版本 1.12"}},
      {"a ROM device that tells erased firmware, as an update cut off leaves it, in Chinese",
       UiLanguageId::ChinesePrc,
       [](Road& r) {
         r.u.bus().plug(MakerVendorId, 0x3209, test::romUnitTellingErasedFirmware());
         r.start();
       },
       {"已找到：手柄（ROM 命令），更新已中断"}},
      {"stopped during the check after its success, the unit there but not to be opened",
       UiLanguageId::English,
       [](Road& r) {
         // Once the unit has taken its update it cannot be opened, and the person stops the
         // check 5 s into its wait for it.
         auto rom = std::make_shared<sim::RomDevice>();
         // The path is known only once plug() returns, yet the model given to plug() needs it; the
         // shared string is filled in afterwards.
         auto path = std::make_shared<std::string>();
         *path = r.u.bus().plug(
             MakerVendorId, 0x3209,
             std::make_shared<sim::ScriptedModel>(
                 [rom, path, &r](std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) {
                   // Comparing before and after picks out the one report that completes the
                   // update. Later reports find it finished already and do not schedule another
                   // stop.
                   const bool before = rom->finished();
                   rom->onOutputReport(report, ep);
                   if (!before && rom->finished()) {
                     r.u.bus().setOpenable(*path, false);
                     r.clock.runAfter(5s, [&r] { r.u.dlg.requestStop(); });
                   }
                 }));
         r.start();
         r.update("rom");
       },
       {"Found: controller (ROM commands), version 1.10", "Updating — do not unplug the device",
        "Waiting for the device to restart…", "Updating — do not unplug the device",
        "Stopped during the check after the update: the image was sent whole, the device's "
        "version not read back"}},
      {"stopped before anything was written",
       UiLanguageId::English,
       [](Road& r) { stopPacketUpdate(r, false); },
       {"Found: controller in its boot loader (packet protocol), version 2.72",
        "Updating — do not unplug the device",
        "Stopped. Nothing was erased or written on the device; it keeps its firmware."}},
      {"stopped once the device may have erased, in Chinese",
       UiLanguageId::ChinesePrc,
       [](Road& r) { stopPacketUpdate(r, true); },
       {"已找到：引导模式的手柄（数据包协议），版本 2.72", "正在更新——请勿拔出设备",
        "已停止。设备没有可用的固件，它停留在引导模式，可以再次更新。"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Road r;
    // Set before the road starts the dialog, so that even the first line is in the case's
    // language.
    r.u.machine.language.set(c.language);
    c.road(r);
    EXPECT_EQ(r.lines(), c.lines);
  }
}

}  // namespace
}  // namespace vantix
