// SPDX-License-Identifier: MIT
// Several sessions in one process: each device gets a dialog (and so a session) of its own,
// on one bus, with nothing shared but the machine. Two updates of two families run side by
// side, each on its own dialog thread, and each device ends up with its own image.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/dialog_loop.h"
#include "app/update_dialog.h"
#include "app/window_front_end.h"
#include "sim/emulated_models.h"
#include "sim/sim_bus.h"
#include "support/fixed_language.h"
#include "support/memory_files.h"
#include "support/recording_debug.h"
#include "support/scripted_ui.h"
#include "support/virtual_clock.h"

namespace vantix {
namespace {

/// What the sessions share: the machine.
struct Machine {
  test::VirtualClock clock;
  sim::SimBus bus{clock};
  test::MemoryFileSystem files;
  test::RecordingDebugOutput debug;
  test::FixedUiLanguage language;
};

/// One device's update: its own user interface, state, dialog and dialog thread.
struct Side {
  Side(Machine& machine, const std::string& model, const std::string& imagePath)
      : frontEnd(ui, machine.language),
        ports{machine.bus,      machine.bus, machine.clock, machine.debug,
              machine.language, frontEnd,    machine.files},
        device(*sim::makeEmulatedDevice(model)),
        image(sim::sampleImageFor(model)) {
    path = machine.bus.plug(device.vendorId, device.productId, device.model);
    machine.files.add(imagePath, image.file);
    ui.setFileDialogHandler([imagePath](const FileDialogRequest&) { return imagePath; });
    dlg.link.restrictTo({path, {}});
    dlg.setDialogLoop(&loop);
  }

  /// The dialog thread: start-up, the click, and the notices until the update has ended.
  void run() {
    dlg.beginDialog();
    loop.runPending();
    dlg.onUpdateClicked();
    settled = loop.runUntil(
        [this] { return !dlg.workerRunning() && dlg.workerEnds() == dlg.workerStarts(); },
        std::chrono::seconds(20));
    dlg.dialogEnded();
  }

  bool holdsImage() const {
    const std::vector<std::uint8_t> held = device.received();
    return held.size() >= image.onDevice.size() &&
           std::equal(image.onDevice.begin(), image.onDevice.end(), held.begin());
  }

  test::ScriptedUi ui;
  WindowFrontEnd frontEnd;
  UpdateState state;
  QueueDialogLoop loop;
  Ports ports;
  sim::EmulatedDevice device;
  sim::SampleImage image;
  std::string path;
  bool settled = false;
  UpdateDialog dlg{ports, state};  // last: it goes first, after its worker
};

TEST(SeveralSessionsTest, ARomAndAJlDeviceUpdateSideBySideEachWithItsOwnImage) {
  Machine machine;
  Side rom(machine, "rom", "/images/rom.dat");
  Side jl(machine, "jl", "/images/jl.dat");

  std::thread romThread([&] { rom.run(); });
  std::thread jlThread([&] { jl.run(); });
  romThread.join();
  jlThread.join();

  for (Side* side : {&rom, &jl}) {
    SCOPED_TRACE(side->device.name);
    EXPECT_TRUE(side->settled) << "the update did not end within its bound";
    EXPECT_EQ(side->dlg.outcome(), UpdateOutcome::succeeded());
    EXPECT_TRUE(side->holdsImage());
    EXPECT_EQ(side->dlg.link.devicePath(), side->path) << "each session kept to its device";
    EXPECT_EQ(side->ui.messageBoxes().size(), 2u) << "one confirmation and one success each";
  }
}

/// The machine's notices, with one more delivered just as a sink is unregistered: another
/// session's device leaving at the moment this session ends.
class NoticeWhileUnregistering final : public DeviceNotices {
 public:
  explicit NoticeWhileUnregistering(DeviceNotices& machine) : machine_(machine) {}
  bool registerSink(DeviceChangeSink* sink) override { return machine_.registerSink(sink); }
  void unregisterSink(DeviceChangeSink* sink) override {
    sink->postDeviceChange(DeviceChange::RemoveComplete);
    ++deliveredWhileUnregistering;
    machine_.unregisterSink(sink);
  }
  int deliveredWhileUnregistering = 0;

 private:
  DeviceNotices& machine_;
};

// A dialog is its link's notice sink: it stops the notices while it is still whole, so a notice
// that races with its end (an `--all` run whose neighbour leaves) finds a dialog, not a half-
// destroyed one.
TEST(SeveralSessionsTest, ANoticeAsASessionEndsReachesAWholeDialog) {
  Machine machine;
  NoticeWhileUnregistering notices(machine.bus);
  test::ScriptedUi ui;
  WindowFrontEnd frontEnd(ui, machine.language);
  UpdateState state;
  QueueDialogLoop loop;
  Ports ports{machine.bus,      notices,  machine.clock, machine.debug,
              machine.language, frontEnd, machine.files};
  {
    UpdateDialog dlg(ports, state);
    dlg.setDialogLoop(&loop);
    dlg.beginDialog();
    loop.runPending();
    ASSERT_TRUE(dlg.link.notifyRegistered());
  }
  EXPECT_EQ(notices.deliveredWhileUnregistering, 1);
}

}  // namespace
}  // namespace vantix
