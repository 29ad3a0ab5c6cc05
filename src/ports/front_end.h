// SPDX-License-Identifier: MIT
// What the update logic tells the person in front of the updater, and what it asks them, in
// the update's own words: choose an image, confirm an offer, how far the transfer is, a notice,
// how a run ended, and whether an update can start now. Each front end maps these to what it
// has: the windows to their controls (five, the verified line and the status line) and message
// boxes (app/window_front_end.h), the command line to lines, streams and exit codes. Every call may
// come from the dialog thread or a worker thread; an implementation returns when it is done.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ports/outcome.h"

namespace vantix {

/// One entry of the open-file dialog's list of types: what it is called and the name patterns
/// of its files, for example {"File type(*.dat)", {"*.dat"}}.
struct FileFilter {
  std::string description;
  std::vector<std::string> patterns;
};

/// What the open-file dialog is asked to show.
struct FileDialogRequest {
  /// The types the dialog offers, in order; each window adds "every file" after them.
  std::vector<FileFilter> filters;
  /// Directory to start in; empty for the dialog's own default.
  std::string initialDirectory;
  std::string defaultExtension = "*.*";
};

/// How a notice weighs: information tells, a warning asks the person to act, an error says
/// that something failed.
enum class NoticeKind { Information, Warning, Error };

/// A message for the person: its text as the updater words it (blanks and line breaks
/// included, as a message box shows them), the caption it is shown under, and its kind.
struct Notice {
  std::string text;
  std::string caption;
  NoticeKind kind = NoticeKind::Information;
};

/// An image offered for the device, as the confirmation shows it: the question's text (the
/// image's version, and the device's where the family shows it) and its caption, and the front
/// ends' own word under it.
struct Offer {
  std::string prompt;
  std::string caption;
  /// The lines under the question, each ending in a line break: how the image's version stands
  /// to the device's (older, the same, or the device's unknown), and the device's version where
  /// the question names the image's alone. Empty for a newer image whose question shows both.
  std::string note{};
  /// The image is older than the device's firmware, or the version it has already: declining
  /// is the default answer, so Enter never writes such an image by accident.
  bool cancelIsDefault = false;
};

/// Whether an update can start now, and why not.
enum class Readiness {
  Ready,           ///< a click starts an update of the device found
  NoDevice,        ///< no device the updater serves is connected
  Busy,            ///< an update runs, or the device is restarting (after an update, or on
                   ///< its way to its update mode)
  VersionUnknown,  ///< the device found has not told its version
  DeviceNotReady,  ///< the device says it cannot take an update now
};

/// What a progress bar shows for `position`: values outside the range show as its ends.
inline int clampProgress(int position, int minimum, int maximum) {
  return std::clamp(position, minimum, std::max(minimum, maximum));
}

class UpdateFrontEnd {
 public:
  virtual ~UpdateFrontEnd() = default;

  /// The updater has started: the front end shows its resting state (texts, an empty bar).
  virtual void opening() = 0;
  /// The person chooses an image; the full path chosen, or nothing.
  virtual std::optional<std::string> chooseImage(const FileDialogRequest& request) = 0;
  /// The person confirms the offer (true) or declines it; with `cancelIsDefault` a front end
  /// that has a default answer makes it the decline.
  virtual bool confirmOffer(const Offer& offer) = 0;
  /// How far the transfer is, 0..100 (a worker may send values outside; they show as the
  /// ends). A worker sets 0 again at its end.
  virtual void progress(int position) = 0;
  /// A message during a run that does not end it (a hint, a notice about the device).
  virtual void notice(const Notice& notice) = 0;
  /// A run ended as `outcome`, and `shown` tells the person so.
  virtual void outcome(const UpdateOutcome& outcome, const Notice& shown) = 0;
  /// The mark that the last update succeeded: shown with a run's success, hidden as the next
  /// run starts or the device goes on to its next step (and with it the lines below).
  virtual void successMark(bool shown) = 0;
  /// What the run waits for, said without a box while it lasts (the device restarting after
  /// its update); an empty line: the wait is over.
  virtual void waiting(const std::string& line) = 0;
  /// With a success, just before its outcome is told: what the device told when it was asked
  /// again (its version, verified), or that devices of its family cannot tell it (a warning).
  virtual void verified(const Notice& line) = 0;
  /// Whether an update can start now.
  virtual void readiness(Readiness now) = 0;
  /// What the updater sees now, as one line in the person's language (the device found, none,
  /// an update under way, a wait for the device, a stop): the windows show it under their
  /// steps; the command line says these things in lines of its own.
  virtual void status(const std::string& line) = 0;
  /// The updater is busy with the device (asking it who it is); the person waits.
  virtual void busy(bool waiting) = 0;
  /// The close check's question while an update runs: true stops the update. Declining is the
  /// default, so Enter or Esc never stops a flash by accident. A window closes the question by
  /// itself, as declined, once `updateOver()` holds; it looks at it whenever the update's
  /// worker reaches the window.
  virtual bool askToStop(const Notice& question, const std::function<bool()>& updateOver) = 0;
};

}  // namespace vantix
