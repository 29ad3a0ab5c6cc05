// SPDX-License-Identifier: MIT
// The rules both windows share around the dialog, without a window: the test's thread is the
// GUI thread, and a window of the test's own records what the core asks of its toolkit.
#include "app/window_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/device_table.h"
#include "sim/scripted_model.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

using namespace std::chrono_literals;

/// Keeps the test's worker running until the test lets it go.
std::atomic<bool> workerMayEnd{false};

/// A worker that does not obey the stop request; its waits move the emulated time, so that the
/// close check's wait for it ends.
int workerThatEndsWhenTheTestSays(UpdateSession& session) {
  while (!workerMayEnd) {
    session.clock().sleepFor(10ms);
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}

/// A window without a toolkit: its view shows nothing, its GUI thread's wakes are counted for
/// the test to serve, and what the core asks of the toolkit is recorded.
class TestWindow final : public WindowCore,
                         private UserInterface,
                         private WorkerHandover::GuiThread {
 public:
  explicit TestWindow(Clock& clock)
      : WindowCore(clock, static_cast<UserInterface&>(*this),
                   static_cast<WorkerHandover::GuiThread&>(*this)) {}

  using WindowCore::attach;
  using WindowCore::requestClose;
  using WindowCore::runNextPostedTask;

  std::atomic<int> taskWakes{0};
  bool hidden = false;
  int finishes = 0;

 private:
  void enableControl(ControlId /*control*/, bool /*enabled*/) override {}
  void showControl(ControlId /*control*/, bool /*visible*/) override {}
  void setControlText(ControlId /*control*/, const std::string& /*text*/) override {}
  void setWindowTitle(const std::string& /*text*/) override {}
  void setProgressRange(int /*minimum*/, int /*maximum*/) override {}
  void setProgressPos(int /*position*/) override {}
  MessageBoxAnswer messageBox(const std::string& /*text*/, const std::string& /*caption*/,
                              MessageBoxButtons /*buttons*/,
                              DefaultButton /*defaultButton*/) override {
    return MessageBoxAnswer::Ok;
  }
  MessageBoxAnswer askToStopUpdate(const std::string& /*text*/, const std::string& /*caption*/,
                                   const std::function<bool()>& /*updateOver*/) override {
    return MessageBoxAnswer::Ok;
  }
  std::optional<std::string> openFileDialog(const FileDialogRequest& /*request*/) override {
    return std::nullopt;
  }
  void beginWaitCursor() override {}
  void endWaitCursor() override {}

  void wakeForCalls() override {}
  void wakeForTask() override { ++taskWakes; }

  void closeStopQuestion() override {}
  void hideAfterEnd() override { hidden = true; }
  void dialogFinished() override { ++finishes; }
};

TEST(WindowCoreTest, AnEndedDialogFinishesOnlyOnceNoWorkerRuns) {
  test::SimUpdater u;
  u.bus().plug(MakerVendorId, 0x3209, std::make_shared<sim::ScriptedModel>());  // silent
  TestWindow window(u.clock());
  u.dlg.setDialogLoop(&window.handover());
  window.attach(u.dlg);
  u.dlg.beginDialog();
  workerMayEnd = false;
  u.dlg.startWorker(workerThatEndsWhenTheTestSays);
  ASSERT_TRUE(u.dlg.workerRunning());

  // The user stops the update; the worker does not obey within the close check's wait.
  u.ui().queueAnswer(MessageBoxAnswer::Ok);
  window.requestClose();
  EXPECT_TRUE(window.hasEnded());
  EXPECT_TRUE(window.hidden);
  EXPECT_FALSE(window.hasFinished());
  EXPECT_EQ(window.finishes, 0);

  // The worker's end, posted to the dialog, finishes the window once; a later close request
  // changes nothing.
  workerMayEnd = true;
  const auto bound = std::chrono::steady_clock::now() + 10s;
  while (window.taskWakes.load() == 0 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(1ms);
  }
  window.runNextPostedTask();
  EXPECT_TRUE(window.hasFinished());
  EXPECT_EQ(window.finishes, 1);
  window.requestClose();
  EXPECT_EQ(window.finishes, 1);
  u.dlg.setDialogLoop(nullptr);
}

}  // namespace
}  // namespace vantix
