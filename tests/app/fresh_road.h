// SPDX-License-Identifier: MIT
// One updater on a fresh emulated machine, driven through its dialog loop, for tables of cases.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_loop.h"
#include "support/sim_updater.h"

namespace vantix::test {

/// Where the roads' tests put the image the user picks.
inline constexpr const char* kFreshRoadImage = "/images/firmware.dat";

struct FreshRoad {
  FreshRoad() { u.dlg.setDialogLoop(&loop); }
  /// Runs the dialog until no worker runs and every worker's end has been handled.
  bool settle() {
    const bool done = loop.runUntil(
        [&] { return !u.dlg.workerRunning() && u.dlg.workerEnds() == u.dlg.workerStarts(); },
        std::chrono::seconds(20));
    loop.runPending();
    return done;
  }
  /// The texts of the OK boxes (no question), in order.
  std::vector<std::string> boxes() {
    std::vector<std::string> texts;
    for (const auto& box : u.ui().messageBoxes()) {
      if (box.buttons == MessageBoxButtons::Ok) {
        texts.push_back(box.text);
      }
    }
    return texts;
  }
  int confirmations() {
    int count = 0;
    for (const auto& box : u.ui().messageBoxes()) {
      count += box.buttons == MessageBoxButtons::OkCancel && !box.stopQuestion ? 1 : 0;
    }
    return count;
  }
  /// Runs `strike` on the worker's thread, then lets the worker go on only once the dialog has
  /// taken the notices it caused, so they surely land during the update. True when the dialog
  /// took them while the worker ran.
  bool strikeDuringUpdate(const std::function<void()>& strike) {
    strike();
    auto seen = std::make_shared<std::promise<bool>>();
    std::future<bool> taken = seen->get_future();
    loop.post([this, seen] { seen->set_value(u.dlg.workerRunning()); });
    return taken.wait_for(std::chrono::seconds(5)) == std::future_status::ready && taken.get();
  }
  /// Clicks the button with the file at `image` as the user's pick.
  void click(const std::string& image = kFreshRoadImage) {
    u.ui().queueFile(image);
    u.dlg.onUpdateClicked();
  }
  QueueDialogLoop loop;
  test::SimUpdater u;
};

}  // namespace vantix::test
