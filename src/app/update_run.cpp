// SPDX-License-Identifier: MIT
#include "app/update_run.h"

#include <algorithm>

namespace vantix {

UpdateRun::UpdateRun(UpdateDialog& dialog, DrivenDialogLoop& loop) : dialog_(dialog), loop_(loop) {
  dialog_.setDialogLoop(&loop_);
}

void UpdateRun::start() {
  dialog_.beginDialog();
  loop_.runPending();
}

bool UpdateRun::waitWhileAlive(const Watch& watch, const std::function<bool()>& done) {
  Clock& clock = dialog_.clock();
  const std::chrono::nanoseconds quiet = watch.quiet;
  for (;;) {
    const auto alive = watch.lastActivity();
    auto deadline = alive ? *alive + quiet : clock.now() + quiet;
    // A worker in its check after a success waits for its unit within its own bound (the
    // dialog's restartWait, which the caller keeps within the quiet bound): its verdict is
    // waited for, a quiet time at a time.
    if (dialog_.checkingAfterSuccess()) {
      deadline = std::max(deadline, clock.now() + quiet);
    }
    // The transfer's start ends a wait of the time before it, so that its deadline is taken.
    const bool started = alive.has_value();
    if (loop_.runUntil([&] { return done() || watch.lastActivity().has_value() != started; }, clock,
                       deadline)) {
      if (done()) {
        return true;
      }
      continue;
    }
    const auto now = clock.now();
    const auto latest = watch.lastActivity();
    if (dialog_.checkingAfterSuccess()) {
      continue;
    }
    if (latest ? *latest + quiet <= now : watch.quietBeforeTransfer && deadline <= now) {
      return false;
    }
  }
}

UpdateRun::Result UpdateRun::update(const Watch& watch) {
  // This thread waits for the worker, its notices and the quiet bound: it takes part in the
  // clock's waits until the run's end.
  const ClockShare share = ClockShare::ofThisThread(dialog_.clock());
  return runUpdate(watch);
}

UpdateRun::Result UpdateRun::runUpdate(const Watch& watch) {
  // A worker may be over before the click returns (a small image on a quick device): whether
  // one started is told by the count of starts, not by whether one runs now.
  const auto ended = [this](Ending ending, bool stopAsked = false) {
    return Result{ending, dialog_.outcome(), stopAsked};
  };
  // The outcome as the time-out found it, before the worker obeys the stop.
  const auto timedOut = [&] {
    const Result result = ended(Ending::TimedOut);
    dialog_.requestStop();
    return result;
  };
  const unsigned startsBefore = dialog_.workerStarts();
  dialog_.onUpdateClicked();
  if (dialog_.workerStarts() == startsBefore) {
    return ended(Ending::NotStarted);
  }
  const auto workerEndedOrStop = [&] { return !dialog_.workerRunning() || watch.stopAsked(); };
  for (;;) {
    // The worker runs; notices (the device leaving and coming back) are handled here.
    if (!waitWhileAlive(watch, workerEndedOrStop)) {
      return timedOut();
    }
    if (watch.stopAsked()) {
      // The window's close check, answered yes: the stop request, and at most 1000 ms for the
      // worker to obey it. An update that had already ended keeps its own end.
      if (watch.stopping) {
        watch.stopping();
      }
      const bool closed = dialog_.mayClose();
      // A worker past its transfer (its success held for the check after it) obeys the stop
      // within a search: its end is waited for, at most the close check's second, so that the
      // run ends with what the check found (a success it confirmed, or the stop that ended it).
      if (closed && dialog_.workerRunning() &&
          (dialog_.successHeld() || dialog_.checkingAfterSuccess())) {
        dialog_.waitForWorker(std::chrono::milliseconds(1000));
      }
      // A worker that had already ended by itself (it succeeded, failed or was cancelled
      // before the stop reached it) keeps its end; the close check lets such a dialog close
      // at once, which is no stop.
      const UpdateOutcome outcome = dialog_.outcome();
      const bool endedByItself = !dialog_.workerRunning() && outcome.kind != OutcomeKind::None &&
                                 outcome.kind != OutcomeKind::AwaitingDevice &&
                                 outcome.reason != FailureReason::Stopped;
      return ended((closed && !endedByItself) || outcome.kind == OutcomeKind::AwaitingDevice
                       ? Ending::Stopped
                       : Ending::Ended,
                   true);
    }
    const unsigned starts = dialog_.workerStarts();
    loop_.runPending();  // notices that came with the worker's end may start the next one
    if (dialog_.workerStarts() != starts) {
      continue;
    }
    if (dialog_.outcome().kind != OutcomeKind::AwaitingDevice) {
      return ended(Ending::Ended);
    }
    // The device is on its way back; its arrival starts the next worker (or shows that it
    // came back without taking the update).
    if (!waitWhileAlive(watch, [&] {
          return dialog_.workerStarts() != starts ||
                 dialog_.outcome().kind != OutcomeKind::AwaitingDevice || watch.stopAsked();
        })) {
      return timedOut();
    }
    if (dialog_.workerStarts() == starts && !watch.stopAsked()) {
      return ended(Ending::Ended);
    }
  }
}

}  // namespace vantix
