// SPDX-License-Identifier: MIT
// One update of one device from start-up to its end, for every front end that drives the
// dialog from a thread of its own (the command line, for one device and for each of --all, the
// device survey, the benchmarks): start-up, the click, the transfer, following the device
// through a hand-over and the resume after its return, a stop with its one-second grace, and a
// bound on a device that says nothing. The windows run the same dialog on their event loops.
// Every wait of the run is on the dialog's clock: the loop sleeps through it, and the thread
// that drives the run takes part in the clock's waits (ClockShare) while it does.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "app/dialog_loop.h"
#include "app/update_dialog.h"
#include "ports/outcome.h"

namespace vantix {

class UpdateRun {
 public:
  /// How a run ended.
  enum class Ending {
    NotStarted,  ///< the click started nothing: the device could not be opened
    Ended,       ///< the run ended by itself; the outcome says how
    Stopped,     ///< the user stopped it while the device was still being written or awaited
    TimedOut,    ///< nothing was heard of the run for the quiet bound; it was asked to stop
  };
  struct Result {
    Ending ending = Ending::NotStarted;
    UpdateOutcome outcome;  ///< the session's, as the run left it
    /// The end came with the user's stop request (an update that had ended by then keeps its
    /// own end, and has said it).
    bool stopAsked = false;
  };

  /// What the run watches while it waits.
  struct Watch {
    /// When the run last showed a sign of life since the transfer started (the confirmation,
    /// a move of the progress, a message), in the dialog's clock's time; nothing before the
    /// transfer, whose time the caller keeps.
    std::function<std::optional<std::chrono::nanoseconds>()> lastActivity;
    /// The user asked to stop (an interrupt, say).
    std::function<bool()> stopAsked;
    /// Called once as a stop begins, before the close check asks its question.
    std::function<void()> stopping;
    /// How long a started transfer may say nothing before the run gives up waiting on it.
    std::chrono::seconds quiet{120};
    /// The quiet bound holds before the transfer too (a run whose caller keeps no time of its
    /// own before the transfer); without it the time before the transfer is the caller's.
    bool quietBeforeTransfer = false;
  };

  /// `dialog` runs on this thread with `loop` as its dialog loop (set here). The loop must
  /// outlive the dialog: a worker's end and a device notice are posted to it until the dialog
  /// is gone.
  UpdateRun(UpdateDialog& dialog, DrivenDialogLoop& loop);

  /// Start-up as a window does it: the search, the probe of the device found and the
  /// readiness; notices that came meanwhile are handled.
  void start();
  /// The click and everything after it, until the run ends (see Ending).
  Result update(const Watch& watch);
  /// The dialog ends: a worker that still runs stops talking to the device.
  void end() { dialog_.dialogEnded(); }

 private:
  /// Runs the loop until `done()` holds, or, once the transfer has started, until it has
  /// shown no sign of life for the quiet bound; a transfer that makes progress is never cut
  /// short. Returns done().
  bool waitWhileAlive(const Watch& watch, const std::function<bool()>& done);
  Result runUpdate(const Watch& watch);

  UpdateDialog& dialog_;
  DrivenDialogLoop& loop_;
};

}  // namespace vantix
