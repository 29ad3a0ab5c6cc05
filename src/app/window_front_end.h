// SPDX-License-Identifier: MIT
// The front-end port as a window shows it: the update's words mapped onto the five controls of
// the main window, its verified line and its status line, its title, message boxes, the file dialog
// and the wait cursor. Both windows (and the tests' scripted window) are driven through it, so what
// a window shows for each step of an update is decided here once.
#pragma once

#include "ports/front_end.h"
#include "ports/ui_language.h"
#include "ports/user_interface.h"

namespace vantix {

class WindowFrontEnd final : public UpdateFrontEnd {
 public:
  /// `window` shows everything; `language` gives the texts of the resting state.
  WindowFrontEnd(UserInterface& window, UiLanguage& language)
      : window_(window), language_(language) {}

  /// The receiver notice (in English only where the user's language is not Chinese), the
  /// hidden done label with its text, the instructions, an empty bar of 0..100, the button's
  /// text and the title; the accessible names of the bar and the status line.
  void opening() override;
  /// The file dialog.
  std::optional<std::string> chooseImage(const FileDialogRequest& request) override;
  /// An OK/Cancel box: the question with the offer's note under it, Cancel its default button
  /// when the offer says so; anything but Cancel confirms.
  bool confirmOffer(const Offer& offer) override;
  /// The progress bar's position.
  void progress(int position) override;
  /// An OK box.
  void notice(const Notice& notice) override;
  /// An OK box with the message that tells the end.
  void outcome(const UpdateOutcome& outcome, const Notice& shown) override;
  /// The done label; hidden, the verified line too.
  void successMark(bool shown) override;
  /// The verified line says what the run waits for; hidden once the wait is over.
  void waiting(const std::string& line) override;
  /// The verified line.
  void verified(const Notice& line) override;
  /// The update button, enabled only when an update can start; with no device the title is
  /// set again.
  void readiness(Readiness now) override;
  /// The status line's text.
  void status(const std::string& line) override;
  /// The wait cursor.
  void busy(bool waiting) override;
  /// The close question, with Cancel its default; OK stops the update.
  bool askToStop(const Notice& question, const std::function<bool()>& updateOver) override;

 private:
  UserInterface& window_;
  UiLanguage& language_;
};

}  // namespace vantix
