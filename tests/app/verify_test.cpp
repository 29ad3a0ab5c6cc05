// SPDX-License-Identifier: MIT
// The step after a success: the device is found again (waiting for it while it restarts) and
// asked its version by its family; the verdict says whether the device holds the image, and
// only with it is the success told, or the failure that takes its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/dialog_loop.h"
#include "app/verify_version.h"
#include "common/bytes.h"
#include "device/device_table.h"
#include "history/attempt_watch.h"
#include "history/history_file.h"
#include "session/image_facts.h"
#include "sim/emulated_models.h"
#include "sim/fault_injection.h"
#include "sim/image_builder.h"
#include "sim/jl_device.h"
#include "sim/receiver_device.h"
#include "sim/rom_device.h"
#include "sim/rom_image_builder.h"
#include "support/restarting_unit.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// A ROM image of version 1.12 whose application keeps `appVersion` (digit-coded).
Bytes romImageKeeping(std::uint16_t appVersion) {
  sim::RomImageRecipe recipe;
  recipe.data = sim::patternPayload(std::size_t{recipe.blocks} * recipe.blockSize, 1);
  writeLe16(recipe.data, sim::kRomAppVersionOffset, appVersion);
  return sim::buildRomImage(recipe);
}

/// How the unit comes back after its update.
struct Return {
  bool leaves = false;                             ///< it leaves the bus after its last report
  std::optional<std::chrono::milliseconds> after;  ///< and comes back this much later
};

struct VerifyCase {
  const char* name;
  std::uint16_t product;
  Bytes image;
  Return restart;
  Verification verdict;
  std::optional<std::string> told;
  UpdateOutcome outcome;
  bool waitTold;  ///< "Waiting for the device to restart…" was shown
};

/// Where the first event that holds `part` is; the count of events when none does.
std::size_t firstEvent(const std::vector<std::string>& events, const std::string& part) {
  return static_cast<std::size_t>(
      std::find_if(events.begin(), events.end(),
                   [&](const std::string& e) { return e.find(part) != std::string::npos; }) -
      events.begin());
}

// Through the dialog: the worker's last step asks the unit again, waiting up to 30 s for one
// that restarts, and the person is told it waits after 2 s. The success box, the done label and
// the verified line come only with a verdict that holds, the line first; any other verdict is a
// failure whose box names both versions.
TEST(VerifyAfterSuccessTest, TheVerdictComesBeforeAnyWordOfSuccess) {
  using std::chrono::seconds;
  const UpdateOutcome succeeded = UpdateOutcome::succeeded();
  const VerifyCase cases[] = {
      {"holds the image",
       0x3209,
       romImageKeeping(0x0112),
       {},
       Verification::Verified,
       "1.12",
       succeeded,
       false},
      {"keeps another version",
       0x3209,
       romImageKeeping(0x0110),
       {},
       Verification::Differs,
       "1.10",
       UpdateOutcome::failed(FailureReason::VersionDiffers),
       false},
      {"restarts in 12 s",
       0x3209,
       romImageKeeping(0x0112),
       {true, seconds(12)},
       Verification::Verified,
       "1.12",
       succeeded,
       true},
      {"restarts in 45 s",
       0x3209,
       romImageKeeping(0x0112),
       {true, seconds(45)},
       Verification::Unread,
       std::nullopt,
       UpdateOutcome::failed(FailureReason::VersionUnread),
       true},
      {"gone after the update",
       0x3209,
       romImageKeeping(0x0112),
       {true, std::nullopt},
       Verification::Unread,
       std::nullopt,
       UpdateOutcome::failed(FailureReason::VersionUnread),
       true},
      // The 320A answers from its boot loader, which keeps the version it told before.
      {"answers from its boot loader",
       0x320A,
       romImageKeeping(0x0112),
       {},
       Verification::CannotTell,
       std::nullopt,
       succeeded,
       false},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    QueueDialogLoop loop;
    test::ClockWithReturn clock;
    test::SimUpdater u(&clock);
    u.dlg.setDialogLoop(&loop);
    auto rom = std::make_shared<sim::RomDevice>();
    if (c.restart.leaves) {
      std::make_shared<test::RestartingUnit>(
          u.bus(), &clock, rom, [rom] { return rom->finished(); }, c.restart.after)
          ->plug(MakerVendorId, c.product);
    } else {
      u.bus().plug(MakerVendorId, c.product, rom);
    }
    u.dlg.beginDialog();
    u.files().add("/images/rom.dat", c.image);
    u.ui().queueFile("/images/rom.dat");
    u.dlg.onUpdateClicked();
    ASSERT_TRUE(loop.runUntil([&] { return !u.dlg.workerRunning(); }, std::chrono::seconds(20)));
    loop.runPending();

    ASSERT_TRUE(u.dlg.lastVerified());
    const VerifiedVersion& verified = *u.dlg.lastVerified();
    EXPECT_EQ(verified.verdict, c.verdict);
    EXPECT_EQ(verified.image.text(), "1.12");
    EXPECT_EQ(verified.device ? std::optional(verified.device->text()) : std::nullopt, c.told);
    EXPECT_EQ(u.dlg.outcome(), c.outcome);

    const std::vector<std::string> events = u.ui().events();
    const std::string line = verificationText(u.machine.language, verified);
    const std::string successBox = "|\n Firmware upgraded! \n";
    const std::size_t success = firstEvent(events, successBox);
    const std::size_t doneShown = firstEvent(events, "show done 1");
    const std::size_t lineSet = firstEvent(events, "text verified " + line);
    if (verified.holds()) {
      ASSERT_LT(success, events.size()) << testing::PrintToString(events);
      EXPECT_LT(lineSet, success) << "the verified line comes with the success";
      EXPECT_LT(success, doneShown);
      EXPECT_TRUE(u.ui().visible(ControlId::DoneLabel));
      EXPECT_TRUE(u.ui().visible(ControlId::VerifiedLine));
      EXPECT_EQ(u.ui().controlText(ControlId::VerifiedLine), line);
    } else {
      EXPECT_EQ(success, events.size()) << "no success before a failing verdict";
      EXPECT_EQ(doneShown, events.size());
      EXPECT_FALSE(u.ui().visible(ControlId::DoneLabel));
      EXPECT_FALSE(u.ui().visible(ControlId::VerifiedLine));
      const std::vector<test::MessageBoxRecord> boxes = u.ui().messageBoxes();
      ASSERT_FALSE(boxes.empty());
      EXPECT_EQ(boxes.back().text, line);
      EXPECT_NE(line.find("1.12"), std::string::npos) << line;
      EXPECT_NE(line.find(c.told.value_or("told none")), std::string::npos) << line;
      EXPECT_NE(line.find("Plug the device out and in"), std::string::npos) << line;
    }
    const std::size_t waitShown =
        firstEvent(events, "text verified Waiting for the device to restart…");
    EXPECT_EQ(waitShown < events.size(), c.waitTold) << testing::PrintToString(events);
  }
}

/// The jl device a receiver restarted as, which after the closing command of its update
/// leaves for good or comes back at once at its port as `next` (ids and model), or stays.
class AfterTheJlUpdate final : public sim::DeviceModel {
 public:
  struct Next {
    std::uint16_t productId = 0;
    std::shared_ptr<sim::DeviceModel> model;
  };
  AfterTheJlUpdate(std::shared_ptr<sim::JlProductDevice> jl, std::optional<Next> next, bool leaves)
      : jl_(std::move(jl)), next_(std::move(next)), leaves_(leaves) {}

  void onOutputReport(std::span<const std::uint8_t> report,
                      sim::DeviceEndpoint& endpoint) override {
    jl_->onOutputReport(report, endpoint);
    if (!leaves_ || jl_->closeCount() == 0 || std::exchange(left_, true)) {
      return;
    }
    if (next_) {
      endpoint.reenumerate(MakerVendorId, next_->productId, next_->model);
    } else {
      endpoint.leave();
    }
  }

 private:
  std::shared_ptr<sim::JlProductDevice> jl_;
  std::optional<Next> next_;
  bool leaves_;
  bool left_ = false;
};

// A receiver's update is bound to the receiver, whose family cannot tell its version; the
// image goes to the jl device it restarts as, which can. The check judges by the device that
// took the image: gone for good after its last report, the jl device told no version where it
// could, and no success is said. Found again, the device found decides: the jl device tells
// its version, a receiver it restarted as again cannot.
TEST(VerifyAfterSuccessTest, AReceiversUpdateIsJudgedByTheDeviceThatTookTheImage) {
  const struct {
    const char* name;
    bool leaves;
    bool comesBackAsTheReceiver;
    Verification verdict;
    UpdateOutcome outcome;
  } cases[] = {
      {"its jl device stays", false, false, Verification::Verified, UpdateOutcome::succeeded()},
      {"its jl device leaves for good", true, false, Verification::Unread,
       UpdateOutcome::failed(FailureReason::VersionUnread)},
      {"it restarts as the receiver", true, true, Verification::CannotTell,
       UpdateOutcome::succeeded()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueueDialogLoop loop;
    test::ClockWithReturn clock;
    test::SimUpdater u(&clock);
    u.dlg.setDialogLoop(&loop);
    auto jl = sim::makeJlDevice();
    std::optional<AfterTheJlUpdate::Next> next;
    if (c.comesBackAsTheReceiver) {
      next = AfterTheJlUpdate::Next{0x3109, sim::makeReceiverDevice()};
    }
    sim::ReceiverConfig config;
    config.returnsAs = std::make_shared<AfterTheJlUpdate>(jl, next, c.leaves);
    u.bus().plug(MakerVendorId, 0x3109, sim::makeReceiverDevice(config));
    u.dlg.beginDialog();
    const sim::SampleImage image = sim::sampleImageFor("receiver");
    u.files().add("/images/receiver.dat", image.file);
    u.ui().queueFile("/images/receiver.dat");
    u.dlg.onUpdateClicked();
    ASSERT_TRUE(loop.runUntil([&] { return u.dlg.workerStarts() == 2u && !u.dlg.workerRunning(); },
                              std::chrono::seconds(20)));
    loop.runPending();

    EXPECT_EQ(jl->memory(0, image.onDevice.size()), image.onDevice) << "the image went whole";
    ASSERT_TRUE(u.dlg.lastVerified());
    EXPECT_EQ(u.dlg.lastVerified()->verdict, c.verdict);
    EXPECT_EQ(u.dlg.outcome(), c.outcome);
    EXPECT_EQ(u.ui().visible(ControlId::DoneLabel), u.dlg.lastVerified()->holds());
  }
}

// A stop while the check waits for a unit that restarts (the window closed, a second Ctrl-C)
// ends the wait within a search: the run ends at once as a stop during the check (the image
// was sent, the check did not finish), never as a success, whether or not the unit's family
// could have told its version (the 320A's cannot). No box tells it: the window is closing. The
// window's record says what happened.
TEST(VerifyAfterSuccessTest, AStopEndsTheWaitForARestartingUnit) {
  using namespace std::chrono_literals;
  for (const std::uint16_t product : {std::uint16_t{0x3209}, std::uint16_t{0x320A}}) {
    SCOPED_TRACE(product);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("vantix-check-stopped-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    const std::string historyFile = (folder / "history.jsonl").string();
    QueueDialogLoop loop;
    test::ClockWithReturn clock;
    test::SimUpdater u(&clock);
    u.dlg.setDialogLoop(&loop);
    auto rom = std::make_shared<sim::RomDevice>();
    std::atomic<std::int64_t> stoppedAt{-1};
    bool stopSet = false;
    // Once the unit has taken its update, the person closes the window 5 s into the wait for
    // its return: the close check's stop, and the end of the dialog, which takes the link.
    const auto ended = [&] {
      if (rom->finished() && !std::exchange(stopSet, true)) {
        clock.runAfter(5s, [&] {
          stoppedAt = clock.now().count();
          u.dlg.requestStop();
          u.dlg.dialogEnded();
        });
      }
      return rom->finished();
    };
    std::make_shared<test::RestartingUnit>(u.bus(), &clock, rom, ended, std::nullopt)
        ->plug(MakerVendorId, product);
    u.dlg.beginDialog();
    history::AttemptWatch watch("window", u.dlg.ports, {true, historyFile, ""});
    u.files().add("/images/rom.dat", romImageKeeping(0x0112));
    u.ui().queueFile("/images/rom.dat");
    watch.beforeClick(u.dlg);
    u.dlg.onUpdateClicked();
    ASSERT_TRUE(loop.runUntil([&] { return !u.dlg.workerRunning(); }, std::chrono::seconds(20)));
    loop.runPending();
    watch.dialogEnded(u.dlg);

    ASSERT_GE(stoppedAt.load(), 0) << "the wait ended before the stop";
    EXPECT_LE(clock.now() - std::chrono::nanoseconds(stoppedAt.load()), kVerifySearchInterval);
    ASSERT_TRUE(u.dlg.lastVerified());
    EXPECT_EQ(u.dlg.lastVerified()->verdict, Verification::Stopped);
    EXPECT_FALSE(u.dlg.lastVerified()->holds());
    EXPECT_EQ(u.dlg.outcome(), UpdateOutcome::failed(FailureReason::Stopped));
    for (const test::MessageBoxRecord& box : u.ui().messageBoxes()) {
      EXPECT_EQ(box.buttons, MessageBoxButtons::OkCancel)
          << "a box after the question: " << box.text;
    }
    EXPECT_FALSE(u.ui().visible(ControlId::DoneLabel));
    EXPECT_FALSE(u.ui().visible(ControlId::VerifiedLine)) << "the wait's line stays after it";

    std::vector<history::Record> records;
    history::Reader(historyFile).forEach([&](history::Record&& record, std::uint64_t) {
      records.push_back(record);
    });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, "stopped");
    EXPECT_EQ(records[0].reason, "stopped");
    EXPECT_EQ(records[0].verification, "check_stopped");
    EXPECT_EQ(records[0].versionAfter, "");
    std::filesystem::remove_all(folder);
  }
}

// A unit of any model that takes its image whole, passes every check of the transfer and then
// runs its old firmware again tells its old version when asked: the update is a failure with
// both versions, never "Firmware upgraded!", and what it holds is what it held before.
TEST(VerifyAfterSuccessTest, AUnitThatKeepsItsOldFirmwareIsNeverToldUpdated) {
  for (const std::string& model : sim::emulatedModelNames()) {
    SCOPED_TRACE(model);
    QueueDialogLoop loop;
    test::SimUpdater u;
    u.dlg.setDialogLoop(&loop);
    std::optional<sim::EmulatedDevice> device = sim::makeEmulatedDevice(model);
    ASSERT_TRUE(device);
    const Bytes before = device->received();
    auto plan = std::make_shared<sim::FaultPlan>(sim::DeviceFault::None, std::nullopt);
    plan->keepOldFirmware();
    u.bus().plug(device->vendorId, device->productId,
                 std::make_shared<sim::FaultyModel>(device->model, plan, device->vendorId,
                                                    device->productId));
    u.dlg.beginDialog();
    loop.runPending();
    u.files().add("/images/firmware.dat", sim::sampleImageFor(model).file);
    u.ui().queueFile("/images/firmware.dat");
    u.dlg.onUpdateClicked();
    ASSERT_TRUE(loop.runUntil(
        [&] { return !u.dlg.workerRunning() && u.dlg.workerEnds() == u.dlg.workerStarts(); },
        std::chrono::seconds(20)));
    loop.runPending();
    EXPECT_GT(device->transferStarts(), 0u) << "the transfer ran";
    EXPECT_EQ(device->received(), before) << "it runs its old firmware";
    EXPECT_EQ(u.dlg.outcome(), UpdateOutcome::failed(FailureReason::VersionDiffers));
    for (const auto& box : u.ui().messageBoxes()) {
      EXPECT_EQ(box.text.find("Firmware upgraded!"), std::string::npos) << box.text;
    }
  }
}

}  // namespace
}  // namespace vantix
