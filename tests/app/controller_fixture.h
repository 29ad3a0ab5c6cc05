// SPDX-License-Identifier: MIT
// A whole updater on the emulated machine with its dialog loop run by the test thread, which
// plays the dialog thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "app/dialog_loop.h"
#include "support/sim_updater.h"

namespace vantix::testing {

class ControllerFixture : public ::testing::Test {
 protected:
  ControllerFixture() { u.dlg.setDialogLoop(&loop); }

  /// Runs the dialog loop until `done()` holds (real-time bound so a fault cannot hang the run).
  bool runUntil(const std::function<bool()>& done) {
    return loop.runUntil(done, std::chrono::seconds(20));
  }
  /// Runs the dialog loop until no worker runs and nothing is queued.
  void settle() {
    runUntil([&] { return !u.dlg.workerRunning(); });
    loop.runPending();
  }
  bool buttonEnabled() { return u.ui().enabled(ControlId::UpdateButton); }

  QueueDialogLoop loop;  // outlives the updater, whose workers post to it until they end
  test::SimUpdater u;
};

}  // namespace vantix::testing
