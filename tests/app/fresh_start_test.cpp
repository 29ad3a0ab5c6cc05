// SPDX-License-Identifier: MIT
// An update cut off (the cable pulled, the program ended, the machine asleep for a minute) just
// after its confirmation, halfway or at its last report leaves a device that a fresh start of
// the updater lists, offers and updates to success, whatever state the cut left it in (a
// controller in its boot loader, a receiver already restarted as its controller).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device_survey.h"
#include "app/dialog_loop.h"
#include "app/update_dialog.h"
#include "sim/emulated_models.h"
#include "sim/fault_injection.h"
#include "support/sim_machine.h"

namespace vantix {
namespace {

using namespace std::chrono_literals;

constexpr const char* kImage = "/images/firmware.dat";
constexpr const char* kSuccess = "\n Firmware upgraded! \n";

enum class Cut { CablePulled, ProgramEnded, Asleep };

const char* name(Cut cut) {
  switch (cut) {
    case Cut::CablePulled:
      return "the cable pulled";
    case Cut::ProgramEnded:
      return "the program ended";
    case Cut::Asleep:
      return "the machine asleep";
  }
  return "";
}

/// One start of the updater on the machine: its own state, dialog and loop.
struct Start {
  explicit Start(test::SimMachine& m) : machine(m) { dlg.setDialogLoop(&loop); }
  bool settle() {
    const bool done = loop.runUntil(
        [&] { return !dlg.workerRunning() && dlg.workerEnds() == dlg.workerStarts(); }, 20s);
    loop.runPending();
    return done;
  }
  test::SimMachine& machine;
  QueueDialogLoop loop;
  UpdateState state;
  UpdateDialog dlg{machine.ports, state};
};

struct Seen {
  bool settled = false;
  bool ready = false;
  std::string kind;
  /// The list called a device's update interrupted.
  bool interrupted = false;
  /// The fresh window's status line once it has started.
  std::string status;
  std::vector<std::string> boxes;
  UpdateOutcome outcome;
  bool holds = false;
};

Seen cutAndStartAgain(const std::string& model, std::size_t atReport, Cut cut) {
  test::SimMachine machine;
  sim::EmulatedDevice device = *sim::makeEmulatedDevice(model);
  const sim::SampleImage image = sim::sampleImageFor(model);
  machine.files.add(kImage, image.file);
  auto plan = std::make_shared<sim::FaultPlan>(sim::DeviceFault::None, std::nullopt);
  auto faulty =
      std::make_shared<sim::FaultyModel>(device.model, plan, device.vendorId, device.productId);
  machine.bus.plug(device.vendorId, device.productId, faulty);
  machine.ui.setMessageBoxHandler(
      [](const test::MessageBoxRecord&) { return MessageBoxAnswer::Ok; });
  Seen seen;
  std::optional<sim::SimBus::Pulled> pulled;
  {
    auto first = std::make_unique<Start>(machine);
    plan->onReport(atReport, [&] {
      switch (cut) {
        case Cut::CablePulled:
        case Cut::Asleep:
          // It comes back as what it was when it went (a controller in its boot loader).
          for (const std::string& path : machine.bus.paths()) {
            pulled = machine.bus.pull(path);
          }
          break;
        case Cut::ProgramEnded:
          first->dlg.link.closeLink();
          break;
      }
    });
    first->dlg.beginDialog();
    first->loop.runPending();
    machine.ui.queueFile(kImage);
    first->dlg.onUpdateClicked();
    first->settle();
    if (cut == Cut::Asleep) {
      machine.virtualClock.advance(60s);
    }
    first->dlg.dialogEnded();
  }
  // Plugged in again (a device that restarted by itself as it was cut off is there already).
  if (pulled) {
    machine.bus.plugBack(*pulled);
  }
  const std::size_t boxesBefore = machine.ui.messageBoxes().size();
  for (const SurveyedDevice& listed : surveyDevices(machine.ports)) {
    seen.kind += std::string(listed.kind) + " ";
    seen.interrupted = seen.interrupted || listed.interrupted;
  }
  Start again(machine);
  again.dlg.beginDialog();
  again.loop.runPending();
  seen.ready = machine.ui.enabled(ControlId::UpdateButton);
  seen.status = machine.ui.controlText(ControlId::StatusLine);
  machine.ui.queueFile(kImage);
  again.dlg.onUpdateClicked();
  seen.settled = again.settle();
  const auto boxes = machine.ui.messageBoxes();
  for (std::size_t i = boxesBefore; i < boxes.size(); ++i) {
    seen.boxes.push_back(boxes[i].text);
  }
  seen.outcome = again.dlg.outcome();
  const std::vector<std::uint8_t> held = device.received();
  seen.holds = held.size() >= image.onDevice.size() &&
               std::equal(image.onDevice.begin(), image.onDevice.end(), held.begin());
  again.dlg.dialogEnded();
  return seen;
}

/// The reports a clean update of `model` has sent at its confirmation and at its success.
std::pair<std::size_t, std::size_t> cleanReports(const std::string& model) {
  test::SimMachine machine;
  sim::EmulatedDevice device = *sim::makeEmulatedDevice(model);
  machine.files.add(kImage, sim::sampleImageFor(model).file);
  auto plan = std::make_shared<sim::FaultPlan>(sim::DeviceFault::None, std::nullopt);
  machine.bus.plug(
      device.vendorId, device.productId,
      std::make_shared<sim::FaultyModel>(device.model, plan, device.vendorId, device.productId));
  std::size_t confirmed = 0;
  std::size_t succeeded = 0;
  machine.ui.setMessageBoxHandler([&](const test::MessageBoxRecord& box) {
    if (box.buttons == MessageBoxButtons::OkCancel) {
      confirmed = plan->reports();
    } else if (box.text == kSuccess) {
      succeeded = plan->reports();
    }
    return MessageBoxAnswer::Ok;
  });
  Start start(machine);
  start.dlg.beginDialog();
  start.loop.runPending();
  machine.ui.queueFile(kImage);
  start.dlg.onUpdateClicked();
  start.settle();
  start.dlg.dialogEnded();
  return {confirmed, succeeded};
}

TEST(FreshStartTest, EveryCutOffDeviceIsFoundAndUpdatedByAFreshStart) {
  for (const std::string& model : sim::emulatedModelNames()) {
    const auto [confirmed, succeeded] = cleanReports(model);
    for (const std::size_t at : {confirmed + 1, (confirmed + succeeded) / 2, succeeded - 1}) {
      for (const Cut cut : {Cut::CablePulled, Cut::ProgramEnded, Cut::Asleep}) {
        SCOPED_TRACE(model + " at report " + std::to_string(at) + ", " + name(cut));
        const Seen seen = cutAndStartAgain(model, at, cut);
        EXPECT_FALSE(seen.kind.empty()) << "not listed";
        EXPECT_TRUE(seen.ready) << "not offered";
        EXPECT_TRUE(seen.settled);
        EXPECT_EQ(seen.outcome, UpdateOutcome::succeeded()) << testing::PrintToString(seen.boxes);
        EXPECT_TRUE(seen.holds);
      }
    }
  }
}

// A fresh start after a cut in the middle of the transfer calls the update interrupted, in the
// list and in the window's status line, where the device tells erased firmware: a ROM-command
// device between its erase and its finish, a packet boot loader that took a start request and
// no finish, a jl boot loader whose version word the transfer has erased. A jl controller in
// its application keeps telling its version, so does a receiver's controller, and a jl boot
// loader whose image brings its version word early tells the new one. The 0x0183 ROM device,
// cut off within a block, takes the list's question as that block's data and answers none;
// the window, asking after it, hears erased firmware.
TEST(FreshStartTest, ADeviceCutOffMidTransferIsCalledInterruptedInTheListAndTheWindow) {
  const struct {
    const char* model;
    bool listed;
    const char* status;
  } cases[] = {
      {"rom", true, "Found: controller (ROM commands), update interrupted"},
      {"rom-0183", false, "Found: controller (ROM commands), update interrupted"},
      {"packet", true,
       "Found: controller in its boot loader (packet protocol), update interrupted"},
      {"jl", false, "Found: jl controller, version 2.72"},
      {"jl-boot", false, "Found: jl controller, version 2.74"},
      {"jl-normal", true, "Found: jl controller, update interrupted"},
      {"receiver", false, "Found: jl controller, version 2.72"},
      {"handover", true,
       "Found: controller in its boot loader (packet protocol), update interrupted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const auto [confirmed, succeeded] = cleanReports(c.model);
    const Seen seen = cutAndStartAgain(c.model, (confirmed + succeeded) / 2, Cut::ProgramEnded);
    EXPECT_EQ(seen.interrupted, c.listed);
    EXPECT_EQ(seen.status, c.status);
    // An interrupted device is updated like any other.
    EXPECT_EQ(seen.outcome, UpdateOutcome::succeeded());
  }
}

}  // namespace
}  // namespace vantix
