// SPDX-License-Identifier: MIT
#include "history/attempt_watch.h"

#include "app/update_dialog.h"
#include "common/format.h"
#include "families/registry.h"
#include "history/attempt_record.h"

namespace vantix::history {

AttemptWatch::AttemptWatch(std::string frontEnd, const Ports& machine, Location location)
    : frontEnd_(std::move(frontEnd)), machine_(machine), location_(std::move(location)) {}

void AttemptWatch::beforeClick(const UpdateDialog& dialog) {
  // A click that comes before the dialog has handled the end of the last attempt's worker
  // (its end is still queued) starts a new attempt: the last one is over.
  if (attempt_ && dialog.workerStarts() != startsBefore_ && !dialog.workerRunning() &&
      dialog.outcome().kind != OutcomeKind::AwaitingDevice) {
    finish(dialog);
  }
  if (attempt_ || !location_.enabled) {
    return;
  }
  // The unit the click is for: the one the dialog probed and the button offers.
  Record record = newRecord(frontEnd_);
  describeUnit(record, dialog.probedUnit());
  attempt_ = std::move(record);
  ++attemptsBegun_;
  startsBefore_ = dialog.workerStarts();
  startedAt_ = std::chrono::system_clock::now();
  startedSteady_ = std::chrono::steady_clock::now();
  lastShown_.clear();
  asked_ = false;
}

void AttemptWatch::look(const UpdateDialog& dialog) {
  if (!attempt_) {
    return;
  }
  if (dialog.workerStarts() == startsBefore_) {
    if (!dialog.workerRunning()) {
      attempt_.reset();  // the click started nothing
    }
    return;
  }
  // The dialog has handled the end of every worker it started, and no device is on its way
  // back to take the update.
  if (dialog.workerRunning() || dialog.workerEnds() != dialog.workerStarts() ||
      dialog.outcome().kind == OutcomeKind::AwaitingDevice) {
    return;
  }
  finish(dialog);
}

void AttemptWatch::dialogEnded(const UpdateDialog& dialog) {
  if (attempt_ && dialog.workerStarts() != startsBefore_ && !dialog.workerRunning()) {
    finish(dialog);
  }
}

void AttemptWatch::noteShown(const std::string& text, bool question) {
  if (question) {
    asked_ = true;
  } else {
    lastShown_ = text;
  }
}

void AttemptWatch::finish(const UpdateDialog& dialog) {
  Record record = std::move(*attempt_);
  attempt_.reset();
  const UpdateOutcome outcome = dialog.outcome();
  // A file dialog closed without a file is no attempt: nothing was chosen to send.
  if (outcome.kind == OutcomeKind::Cancelled && !asked_) {
    return;
  }
  describeImage(record, machine_.files, dialog.imagePath, familyOf(dialog.boundUnit()));
  AttemptEnd end;
  end.outcome = outcome;
  end.verified = dialog.lastVerified();
  describeEnd(record, end);
  // The message box as the user read it: its text without the line breaks around it (for a
  // success the device does not hold, the failure that said so).
  const auto first = lastShown_.find_first_not_of(" \r\n");
  const auto last = lastShown_.find_last_not_of(" \r\n");
  record.message = first == std::string::npos ? "" : lastShown_.substr(first, last - first + 1);
  stampTimes(record, startedAt_, startedSteady_);

  const std::string problem =
      location_.path.empty() ? location_.problem : appendRecord(location_.path, record);
  if (!problem.empty() && !warned_) {
    warned_ = true;
    debugLine(machine_.debug, "The update history could not be kept (%s); the update goes on.\n",
              problem.c_str());
  }
}

}  // namespace vantix::history
