// SPDX-License-Identifier: MIT
// The window as its front end drives it: five controls, the verified line and the status line, the
// title, message boxes, the file dialog and the wait cursor. The update logic does not see it: it
// talks to the front-end port (ports/front_end.h), which app/window_front_end maps onto these
// controls. Every call may come from the dialog thread or a worker thread; an implementation runs
// it on its own user-interface thread and returns when it is done.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ports/front_end.h"

namespace vantix {

/// The controls of the main window. Each window maps them onto its own widgets (the Windows
/// program onto its resource identifiers).
enum class ControlId {
  Progress,        ///< progress bar, range 0..100
  UpdateButton,    ///< the one update button
  DoneLabel,       ///< "Firmware upgraded!"
  VerifiedLine,    ///< what the device holds after an update, or what the run waits for
  Instructions,    ///< how to connect the device
  ReceiverNotice,  ///< which receiver the program serves
  StatusLine,      ///< what the updater sees now (UpdateFrontEnd::status)
};

/// A control's name in logs and test stories ("button", "bar", …).
constexpr const char* controlName(ControlId control) {
  switch (control) {
    case ControlId::Progress:
      return "bar";
    case ControlId::UpdateButton:
      return "button";
    case ControlId::DoneLabel:
      return "done";
    case ControlId::VerifiedLine:
      return "verified";
    case ControlId::Instructions:
      return "steps";
    case ControlId::ReceiverNotice:
      return "notice";
    case ControlId::StatusLine:
      return "status";
  }
  return "?";
}

enum class MessageBoxButtons { Ok, OkCancel };
enum class MessageBoxAnswer { Ok, Cancel };
/// The button Enter presses in a box: OK, or Cancel for a question whose safe answer is no (an
/// older image, a reinstall, the close check). An OK box's default is its OK.
enum class DefaultButton { Ok, Cancel };

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  virtual void enableControl(ControlId control, bool enabled) = 0;
  virtual void showControl(ControlId control, bool visible) = 0;
  virtual void setControlText(ControlId control, const std::string& text) = 0;
  virtual void setWindowTitle(const std::string& text) = 0;
  /// The name assistive technology reads for the control (a screen reader says it before
  /// the control's value or text). A window whose controls are named by their text alone may
  /// ignore it.
  virtual void setAccessibleName(ControlId /*control*/, const std::string& /*name*/) {}

  virtual void setProgressRange(int minimum, int maximum) = 0;
  /// Sets the position as sent; the bar shows it clamped to its range (see clampProgress).
  virtual void setProgressPos(int position) = 0;

  /// A modal box owned by the main window, with `defaultButton` the one Enter presses; returns
  /// the button pressed.
  virtual MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                                      MessageBoxButtons buttons, DefaultButton defaultButton) = 0;
  /// The close check's question while an update runs: OK stops the update, Cancel keeps it.
  /// Cancel is the default button, so Enter or Esc never stops a flash by accident. A window
  /// closes the box by itself, answering Cancel, once `updateOver()` holds; it looks at it
  /// whenever the update's worker reaches the window. A front end without keys or a window
  /// may simply ask its OK/Cancel question.
  virtual MessageBoxAnswer askToStopUpdate(const std::string& text, const std::string& caption,
                                           const std::function<bool()>& updateOver) {
    if (updateOver()) {
      return MessageBoxAnswer::Cancel;
    }
    return messageBox(text, caption, MessageBoxButtons::OkCancel, DefaultButton::Cancel);
  }
  /// The modal open-file dialog; the full path chosen, or nothing when it was closed.
  virtual std::optional<std::string> openFileDialog(const FileDialogRequest& request) = 0;

  virtual void beginWaitCursor() = 0;
  virtual void endWaitCursor() = 0;
};

}  // namespace vantix
