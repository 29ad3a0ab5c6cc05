// SPDX-License-Identifier: MIT
// The one update run of the front ends that drive the dialog themselves: it follows a device
// that comes back later to the end of its resumed transfer, and a device that never comes back
// ends the run by the user's stop or by the quiet bound, never by waiting for ever. The bound
// is on the virtual clock: the test's own threads take part in its waits (ClockShare), so that
// time moves only when the run, its worker and the test's thread all wait.
#include "app/update_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "sim/emulated_models.h"
#include "sim/fault_injection.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

/// A jl device that falls silent half-way through its transfer: the worker ends waiting for
/// the device to come back.
struct SilentHalfWay {
  explicit SilentHalfWay(test::SimUpdater& u) {
    auto device = sim::makeEmulatedDevice("jl");
    path = u.bus().plug(device->vendorId, device->productId,
                        std::make_shared<sim::FaultyModel>(device->model, plan, device->vendorId,
                                                           device->productId));
    u.files().add("/images/firmware.dat", sim::sampleImageFor("jl").file);
    u.ui().queueFile("/images/firmware.dat");
  }
  std::shared_ptr<sim::FaultPlan> plan =
      std::make_shared<sim::FaultPlan>(sim::DeviceFault::FallsSilent, 100);
  std::string path;
};

/// A dialog on an emulated machine with the silent jl device, and its run. The loop comes
/// first: it outlives the dialog, whose worker may still end into it.
struct RunRig {
  QueueDialogLoop loop;
  test::SimUpdater u;
  SilentHalfWay device{u};
  UpdateRun run{u.dlg, loop};
  /// The test's thread runs the dialog: it takes part in the clock's waits from before the
  /// test's other threads start, or time could move while only they wait.
  ClockShare driver = ClockShare::ofThisThread(u.clock());

  /// Waits until the worker has ended waiting for its device to come back (a thread that takes
  /// part in the clock's waits: time stands still meanwhile).
  void untilItAwaitsTheDevice() {
    while (u.dlg.workerRunning() || u.dlg.outcome().kind != OutcomeKind::AwaitingDevice) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

/// A watch whose transfer showed its last sign of life when it started, at `started` on the
/// run's clock.
UpdateRun::Watch watchFrom(std::chrono::nanoseconds started, std::chrono::seconds quiet,
                           const std::atomic<bool>& stop) {
  UpdateRun::Watch watch;
  watch.lastActivity = [started] { return std::optional(started); };
  watch.stopAsked = [&stop] { return stop.load(); };
  watch.quiet = quiet;
  return watch;
}

TEST(UpdateRunTest, ADeviceThatComesBackLaterIsFollowedToTheEndOfItsTransfer) {
  RunRig rig;
  auto& [loop, u, device, run, driver] = rig;
  run.start();

  // Once the worker has ended waiting for its device, the device is plugged out and a good
  // one in at its port, a while later: the run must wait for it, not end with the wait.
  std::thread replug([&, share = ClockShare(u.clock())]() mutable {
    share.bind();
    rig.untilItAwaitsTheDevice();
    u.clock().sleepFor(std::chrono::milliseconds(100));
    std::string port;
    for (const HidInterfaceInfo& info : u.bus().enumerate()) {
      port = info.path == device.path ? info.portPath : port;
    }
    u.bus().unplug(device.path);
    auto fresh = sim::makeEmulatedDevice("jl");
    u.bus().plugAt(port, fresh->vendorId, fresh->productId, fresh->model);
  });
  const std::atomic<bool> stop{false};
  const UpdateRun::Result result =
      run.update(watchFrom(u.clock().now(), std::chrono::seconds(20), stop));
  replug.join();
  run.end();

  EXPECT_TRUE(device.plan->struck());
  EXPECT_EQ(result.ending, UpdateRun::Ending::Ended);
  EXPECT_EQ(result.outcome, UpdateOutcome::succeeded());
  EXPECT_EQ(u.dlg.workerStarts(), 2u) << "the transfer resumed once, on the device's return";
}

TEST(UpdateRunTest, ADeviceThatNeverComesBackEndsTheRunByAStopOrTheQuietBound) {
  for (const bool stopAsked : {true, false}) {
    SCOPED_TRACE(stopAsked ? "the user stops" : "the quiet bound");
    RunRig rig;
    auto& [loop, u, device, run, driver] = rig;
    run.start();

    std::atomic<bool> stop{false};
    UpdateRun::Watch watch = watchFrom(u.clock().now(), std::chrono::seconds(20), stop);
    bool stoppingSaid = false;
    watch.stopping = [&stoppingSaid] { stoppingSaid = true; };
    // Without a stop only the quiet bound should end the run: the user stops it an hour after
    // the bound, so that a broken bound fails the test instead of hanging it.
    std::atomic<bool> returned{false};
    std::thread user([&, share = ClockShare(u.clock())]() mutable {
      share.bind();
      if (stopAsked) {
        rig.untilItAwaitsTheDevice();
      } else if (u.clock().waitFor([&returned] { return returned.load(); },
                                   std::chrono::hours(1))) {
        return;
      }
      stop = true;
      loop.wake();
    });
    const UpdateRun::Result result = run.update(watch);
    returned = true;
    u.clock().notify();
    user.join();
    EXPECT_TRUE(u.dlg.stopRequested()) << "the run asked the update to stop";
    run.end();

    EXPECT_EQ(result.ending, stopAsked ? UpdateRun::Ending::Stopped : UpdateRun::Ending::TimedOut);
    EXPECT_EQ(result.outcome.kind, OutcomeKind::AwaitingDevice);
    EXPECT_EQ(stoppingSaid, stopAsked);
    EXPECT_EQ(u.dlg.workerStarts(), 1u);
  }
}

// A run whose caller keeps no time before the transfer (a device plugged in during --wait)
// is bounded by its quiet bound there too; otherwise that time is the caller's, and the run
// waits for the transfer to start.
TEST(UpdateRunTest, TheQuietBoundHoldsBeforeTheTransferOnlyWhenAsked) {
  for (const bool bounded : {true, false}) {
    SCOPED_TRACE(bounded ? "bounded before the transfer" : "the caller's time");
    RunRig rig;
    auto& [loop, u, device, run, driver] = rig;
    // The confirmation is held (nobody answers it) until the test lets it go: the worker
    // waits on the clock meanwhile, as for a person.
    std::atomic<bool> answer{false};
    u.ui().setMessageBoxHandler([&](const test::MessageBoxRecord&) {
      while (!u.clock().waitFor([&answer] { return answer.load(); }, std::chrono::hours(1))) {
      }
      return MessageBoxAnswer::Cancel;
    });
    run.start();

    std::atomic<bool> stop{false};
    UpdateRun::Watch watch;
    watch.lastActivity = [] { return std::optional<std::chrono::nanoseconds>(); };
    watch.stopAsked = [&stop] { return stop.load(); };
    watch.quiet = std::chrono::seconds(1);
    watch.quietBeforeTransfer = bounded;
    // Unbounded, the caller keeps the time: the question is answered (Cancel) after three
    // times the quiet bound, and the run ends by itself. Bounded, only the run's own bound
    // should end it: the question is answered only after 30 s, so a broken bound fails the
    // test instead of hanging it.
    std::atomic<bool> returned{false};
    std::thread user([&, share = ClockShare(u.clock())]() mutable {
      share.bind();
      const auto callersBound = std::chrono::seconds(bounded ? 30 : 3);
      if (!u.clock().waitFor([&returned] { return returned.load(); }, callersBound)) {
        answer = true;
        u.clock().notify();
      }
    });
    const UpdateRun::Result result = run.update(watch);
    returned = true;
    answer = true;
    u.clock().notify();
    user.join();
    run.end();

    EXPECT_EQ(result.ending, bounded ? UpdateRun::Ending::TimedOut : UpdateRun::Ending::Ended);
  }
}

}  // namespace
}  // namespace vantix
