// SPDX-License-Identifier: MIT
// An update belongs to its unit: what other devices do around it (arriving while the file is
// picked or the update confirmed, being listed before it, their notices lost) changes nothing
// the update reads, and a device the button offers has been asked who it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_loop.h"
#include "app/update_dialog.h"
#include "app/verify_version.h"
#include "families/registry.h"
#include "history/attempt_watch.h"
#include "history/history_file.h"
#include "session/image_facts.h"
#include "session/update_state.h"
#include "sim/emulated_models.h"
#include "sim/rom_device.h"
#include "support/restarting_unit.h"
#include "support/sim_machine.h"

namespace vantix {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kImagePath = "/images/firmware.dat";

/// The emulated bus listed the other way round, so a device plugged in later is listed before
/// the others (as one at a lower port is). Without ports it gives none, as a virtual HID device
/// on the kernel's own stack has none.
class ListedFirstBus final : public HidBus {
 public:
  ListedFirstBus(sim::SimBus& bus, bool ports) : bus_(bus), ports_(ports) {}
  std::vector<HidInterfaceInfo> enumerate() override {
    std::vector<HidInterfaceInfo> list = bus_.enumerate();
    std::reverse(list.begin(), list.end());
    for (HidInterfaceInfo& info : list) {
      info.portPath = ports_ ? info.portPath : std::string();
    }
    return list;
  }
  std::unique_ptr<HidHandle> open(const std::string& path, HidAccess access) override {
    return bus_.open(path, access);
  }

 private:
  sim::SimBus& bus_;
  bool ports_;
};

/// One updater whose bus lists new devices first; the test thread plays the dialog thread.
struct Bench {
  explicit Bench(bool withPorts = true) : bus(machine.bus, withPorts) { dlg.setDialogLoop(&loop); }

  sim::EmulatedDevice plug(const std::string& model) {
    sim::EmulatedDevice device = *sim::makeEmulatedDevice(model);
    paths.push_back(machine.bus.plug(device.vendorId, device.productId, device.model));
    return device;
  }
  /// Runs `strike` (on the worker's thread), then waits until the dialog has taken the notices
  /// it caused, so they surely land while the worker waits on the user.
  void strikeNow(const std::function<void()>& strike) {
    strike();
    auto taken = std::make_shared<std::promise<void>>();
    std::future<void> done = taken->get_future();
    loop.post([taken] { taken->set_value(); });
    done.wait_for(std::chrono::seconds(5));
  }
  bool settle() {
    const bool done = loop.runUntil(
        [&] { return !dlg.workerRunning() && dlg.workerEnds() == dlg.workerStarts(); },
        std::chrono::seconds(20));
    loop.runPending();
    return done;
  }
  void click(const Bytes& image) {
    machine.files.add(kImagePath, image);
    machine.ui.queueFile(kImagePath);
    dlg.onUpdateClicked();
  }
  std::vector<std::string> boxes() const {
    std::vector<std::string> texts;
    for (const auto& box : machine.ui.messageBoxes()) {
      if (box.buttons == MessageBoxButtons::Ok) {
        texts.push_back(box.text);
      }
    }
    return texts;
  }
  /// Reports the host wrote to the device at `path`.
  std::size_t reportsTo(const std::string& path) const {
    std::size_t count = 0;
    for (const sim::WireRecord& record : machine.bus.wireLog()) {
      count += record.path == path && record.direction == sim::WireRecord::Direction::HostToDevice;
    }
    return count;
  }

  QueueDialogLoop loop;  // outlives the dialog, whose workers post to it until they end
  test::SimMachine machine;
  ListedFirstBus bus;
  Ports ports{bus,           machine.bus,      machine.clock,
              machine.debug, machine.language, machine.frontEnd,
              machine.files};
  UpdateState state;
  UpdateDialog dlg{ports, state};
  std::vector<std::string> paths;
};

bool holds(const sim::EmulatedDevice& device, const Bytes& onDevice) {
  const Bytes held = device.received();
  return held.size() >= onDevice.size() &&
         std::equal(onDevice.begin(), onDevice.end(), held.begin());
}

// A device-tree notice that comes alone (the arrival and removal notices were lost) and finds
// another unit than the one probed: that unit is asked who it is before the button offers it,
// so its own image goes to its own layout. An arrival notice right after it asks nothing again.
TEST(UnitBindingTest, ADeviceTreeNoticeThatFindsAnotherUnitProbesIt) {
  struct Case {
    const char* name;
    bool firstLeaves;   ///< the unit probed at start-up is unplugged meanwhile
    bool arrivalAfter;  ///< the arrival notice comes after the device-tree notice
  };
  const Case cases[] = {
      {"the probed unit left, another came", true, false},
      {"another unit came, listed first", false, false},
      {"the arrival notice follows", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.plug("rom");
    b.dlg.beginDialog();
    b.loop.runPending();
    ASSERT_EQ(b.state.deviceVariant, 0x0184u);
    // The notices of what follows are lost.
    b.dlg.link.stopDeviceChange();
    if (c.firstLeaves) {
      b.machine.bus.unplug(b.paths.at(0));
    }
    const sim::EmulatedDevice second = b.plug("rom-0183");
    b.dlg.link.registerDeviceChange();
    b.dlg.onDeviceChange(DeviceChange::NodesChanged);
    EXPECT_EQ(b.state.deviceVariant, 0x0183u);
    ASSERT_TRUE(b.machine.ui.enabled(ControlId::UpdateButton));
    const std::size_t probeReports = b.reportsTo(b.paths.back());
    if (c.arrivalAfter) {
      b.dlg.onDeviceChange(DeviceChange::Arrival);
      EXPECT_EQ(b.reportsTo(b.paths.back()), probeReports) << "asked twice";
    }

    const sim::SampleImage own = sim::sampleImageFor("rom-0183");
    b.click(own.file);
    ASSERT_TRUE(b.settle());
    EXPECT_EQ(b.dlg.outcome(), UpdateOutcome::succeeded()) << testing::PrintToString(b.boxes());
    EXPECT_TRUE(holds(second, own.onDevice));
  }
}

// Another served device, of another family, is plugged in (listed before the unit) while the
// file dialog is open, or at the confirmation: the chosen file is still judged against the
// unit's family, the unit takes it whole, and the check after success asks the unit.
TEST(UnitBindingTest, AnotherDevicePluggedInDuringAnUpdateChangesNothingItReads) {
  struct Case {
    const char* name;
    const char* unit;
    const char* other;
    bool atConfirmation;  ///< plugged in at the confirmation, not in the file dialog
  };
  const Case cases[] = {
      {"jl plugged in while a ROM image is picked", "rom-0183", "jl", false},
      {"ROM plugged in while a jl image is picked", "jl", "rom", false},
      {"jl plugged in at a ROM update's confirmation", "rom", "jl", true},
      {"ROM plugged in at a jl update's confirmation", "jl", "rom-0183", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    const sim::EmulatedDevice unit = b.plug(c.unit);
    b.dlg.beginDialog();
    b.loop.runPending();
    ASSERT_TRUE(b.machine.ui.enabled(ControlId::UpdateButton));
    const sim::SampleImage own = sim::sampleImageFor(c.unit);
    b.machine.files.add(kImagePath, own.file);
    const auto strike = [&] { b.strikeNow([&] { b.plug(c.other); }); };
    // Outlives the handlers below: the check after success still opens boxes.
    std::atomic<bool> struck{false};
    if (c.atConfirmation) {
      b.machine.ui.queueFile(kImagePath);
      b.machine.ui.setMessageBoxHandler([&](const test::MessageBoxRecord& box) {
        if (box.buttons == MessageBoxButtons::OkCancel && !struck) {
          struck = true;
          strike();
        }
        return MessageBoxAnswer::Ok;
      });
    } else {
      b.machine.ui.setFileDialogHandler([&](const FileDialogRequest&) {
        strike();
        return std::optional<std::string>(kImagePath);
      });
    }
    b.dlg.onUpdateClicked();
    ASSERT_TRUE(b.settle());
    EXPECT_EQ(b.dlg.outcome(), UpdateOutcome::succeeded()) << testing::PrintToString(b.boxes());
    EXPECT_TRUE(holds(unit, own.onDevice));

    ASSERT_TRUE(b.dlg.lastVerified());
    EXPECT_TRUE(b.dlg.lastVerified()->holds())
        << verificationText(b.machine.language, *b.dlg.lastVerified());
  }
}

// On a bus without ports (a virtual HID device on the kernel's own stack, the only unit at the
// click) another controller plugged in mid-update, and unplugged again or not: the check after
// success asks the unit that was updated.
TEST(UnitBindingTest, WithoutPortsTheCheckAfterSuccessAsksTheUpdatedUnit) {
  for (const bool unplugAgain : {false, true}) {
    SCOPED_TRACE(unplugAgain ? "unplugged again" : "left plugged in");
    Bench b(false);
    const sim::EmulatedDevice unit = b.plug("rom");
    b.dlg.beginDialog();
    b.loop.runPending();
    const sim::SampleImage own = sim::sampleImageFor("rom");
    b.machine.files.add(kImagePath, own.file);
    b.machine.ui.setFileDialogHandler([&](const FileDialogRequest&) {
      b.strikeNow([&] {
        b.plug("jl");
        if (unplugAgain) {
          b.machine.bus.unplug(b.paths.back());
        }
      });
      return std::optional<std::string>(kImagePath);
    });
    b.dlg.onUpdateClicked();
    ASSERT_TRUE(b.settle());
    ASSERT_EQ(b.dlg.outcome(), UpdateOutcome::succeeded()) << testing::PrintToString(b.boxes());
    ASSERT_TRUE(b.dlg.lastVerified());
    EXPECT_TRUE(b.dlg.lastVerified()->holds())
        << verificationText(b.machine.language, *b.dlg.lastVerified());
    EXPECT_TRUE(holds(unit, own.onDevice));
  }
}

// A search on another thread took another device (a worker's last search, at its end, found a
// controller listed first) before the dialog looked at it: a click asks that device who it is
// and starts nothing, so no update begins with one device's facts on another's link.
TEST(UnitBindingTest, AClickOnADeviceNotYetAskedAsksItFirst) {
  Bench b;
  const sim::EmulatedDevice rom = b.plug("rom");
  b.dlg.beginDialog();
  b.loop.runPending();
  const std::string romPath = b.paths.back();
  b.plug("jl");  // listed first; its notices wait in the loop
  ASSERT_EQ(b.dlg.link.findDevice(), 1);
  ASSERT_NE(b.dlg.link.devicePath(), romPath);

  const unsigned starts = b.dlg.workerStarts();
  b.click(sim::sampleImageFor("rom").file);
  EXPECT_EQ(b.dlg.workerStarts(), starts);
  EXPECT_EQ(b.dlg.probedUnit().path, b.dlg.link.devicePath());
  EXPECT_NE(b.dlg.probedUnit().deviceVersion, kVersionUnknown);
  EXPECT_EQ(b.machine.ui.fileDialogs().size(), 0u);
  EXPECT_EQ(b.reportsTo(romPath), 1u) << "only the probe at the start";
  EXPECT_TRUE(rom.received().empty() || !holds(rom, sim::sampleImageFor("rom").onDevice));
}

// What speaks of an update once its worker has ended reads the unit bound at the click: a
// controller plugged in during a ROM update, listed first, and probed when the worker ends,
// while the ROM unit is unplugged right after its success. The check after success judges
// by the ROM family (it could have told: the version is unread), and the record names the
// ROM unit, its version before and the image's version as the ROM family reads it.
TEST(UnitBindingTest, TheCheckAfterSuccessAndTheRecordReadTheUnitBoundAtTheClick) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("vantix-bound-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  const std::string historyFile = (folder / "history.jsonl").string();
  {
    Bench b;
    // The ROM unit leaves right after its update's last report, before it is asked again.
    const sim::EmulatedDevice rom = *sim::makeEmulatedDevice("rom");
    const auto flash = std::dynamic_pointer_cast<sim::RomDevice>(rom.model);
    ASSERT_TRUE(flash);
    const std::string romPath =
        std::make_shared<test::RestartingUnit>(
            b.machine.bus, nullptr, rom.model, [flash] { return flash->finished(); }, std::nullopt)
            ->plug(rom.vendorId, rom.productId);
    b.dlg.beginDialog();
    b.loop.runPending();
    const UnitFacts offered = b.dlg.probedUnit();
    const std::string before = familyOf(offered).deviceVersion(offered)->text();
    history::AttemptWatch watch("window", b.dlg.ports, {true, historyFile, ""});
    const sim::SampleImage own = sim::sampleImageFor("rom");
    b.machine.files.add(kImagePath, own.file);
    b.machine.ui.setFileDialogHandler([&](const FileDialogRequest&) {
      b.strikeNow([&] { b.plug("jl"); });
      return std::optional<std::string>(kImagePath);
    });
    watch.beforeClick(b.dlg);
    b.dlg.onUpdateClicked();
    ASSERT_TRUE(b.settle());
    ASSERT_EQ(b.dlg.outcome(), UpdateOutcome::failed(FailureReason::VersionUnread))
        << testing::PrintToString(b.boxes());
    ASSERT_NE(b.dlg.probedUnit().path, romPath) << "the controller was probed at the end";

    ASSERT_TRUE(b.dlg.lastVerified());
    const VerifiedVersion verified = *b.dlg.lastVerified();
    EXPECT_EQ(verified.verdict, Verification::Unread);
    EXPECT_EQ(verified.image.text(),
              familyOf(offered).imageVersion(readImageFacts(b.machine.files, kImagePath)).text());
    watch.look(b.dlg);

    std::vector<history::Record> records;
    history::Reader(historyFile).forEach([&](history::Record&& record, std::uint64_t) {
      records.push_back(record);
    });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path, romPath);
    EXPECT_EQ(records[0].kind, "rom_controller");
    EXPECT_EQ(records[0].versionBefore, before);
    EXPECT_EQ(records[0].imageVersion, verified.image.text());
    EXPECT_EQ(records[0].reason, "version_unread");
  }
  std::filesystem::remove_all(folder);
}

// A jl click whose file cannot be opened, while the unit leaves and comes back during the file
// dialog (after an earlier click that was cancelled left its image's header behind): the click
// ends with its failure, and the unit's return starts nothing. Nothing was kept to take up, so
// no worker runs again to ask for a file nobody chose.
TEST(UnitBindingTest, AJlClickWithAnUnreadableFileIsOverWhenItsUnitComesBack) {
  Bench b;
  b.plug("jl");
  b.dlg.beginDialog();
  b.loop.runPending();
  b.machine.ui.queueAnswer(MessageBoxAnswer::Cancel);
  b.click(sim::sampleImageFor("jl").file);
  ASSERT_TRUE(b.settle());
  ASSERT_EQ(b.dlg.outcome().kind, OutcomeKind::Cancelled);

  b.machine.ui.setFileDialogHandler([&](const FileDialogRequest&) {
    b.strikeNow([&] { b.paths.push_back(b.machine.bus.replug(b.paths.back())); });
    return std::optional<std::string>("/images/missing.dat");
  });
  b.dlg.onUpdateClicked();
  ASSERT_TRUE(b.settle());
  b.loop.runPending();
  EXPECT_EQ(b.dlg.outcome(), UpdateOutcome::failed(FailureReason::ImageUnreadable))
      << testing::PrintToString(b.boxes());
  EXPECT_EQ(b.dlg.workerStarts(), 2u);
  EXPECT_EQ(b.machine.ui.fileDialogs().size(), 2u);
}

}  // namespace
}  // namespace vantix
