// SPDX-License-Identifier: MIT
// The windows' side of the update history: an attempt begins with the click that starts a
// worker and ends when the dialog has handled the end of its last worker (a device that
// restarts for its update keeps the attempt going). Its record is then appended to the
// history; a record that cannot be kept is one line of the debug output, once.
//
// Everything here runs on the dialog thread: the window calls beforeClick() and look() around
// what the dialog handles, and tells the messages it shows.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/verify_version.h"
#include "app/window_core.h"
#include "history/history_file.h"
#include "history/history_record.h"
#include "ports/ports.h"

namespace vantix {
class UpdateDialog;
}

namespace vantix::history {

class AttemptWatch final : public AttemptObserver {
 public:
  /// `frontEnd` is the records' front-end word; `machine` gives the bus (the device's
  /// identity), the files (the image's size, hash and headers) and the debug output.
  AttemptWatch(std::string frontEnd, const Ports& machine, Location location);

  /// Before the update button's click is handled.
  void beforeClick(const UpdateDialog& dialog) override;
  /// After the dialog has handled something (the click, a posted task, the close check).
  void look(const UpdateDialog& dialog) override;
  /// The dialog has ended: an attempt still waiting for its device ends here.
  void dialogEnded(const UpdateDialog& dialog) override;

  /// A message box shown to the user; `question` for a confirmation.
  void noteShown(const std::string& text, bool question) override;

  /// How many attempts a click has begun so far (a click that comes while one is open begins
  /// none; one whose file dialog was closed without a file leaves no record).
  unsigned attemptsBegun() const { return attemptsBegun_; }

 private:
  void finish(const UpdateDialog& dialog);

  const std::string frontEnd_;
  const Ports& machine_;
  const Location location_;
  bool warned_ = false;
  /// The attempt under way: the record so far, and the worker count at its click.
  std::optional<Record> attempt_;
  unsigned attemptsBegun_ = 0;
  unsigned startsBefore_ = 0;
  std::chrono::system_clock::time_point startedAt_;
  std::chrono::steady_clock::time_point startedSteady_;
  std::string lastShown_;
  bool asked_ = false;  ///< a confirmation was shown during the attempt
};

}  // namespace vantix::history
