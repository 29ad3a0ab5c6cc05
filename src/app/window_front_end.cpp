// SPDX-License-Identifier: MIT
#include "app/window_front_end.h"

#include "app/status_line.h"
#include "session/texts.h"

namespace vantix {

// Turns each step of an update into calls on window_, with the resting texts loaded through
// language_. The class keeps no state beyond these two references, so what is shown lives in the
// window alone. opening() sets the resting state that the later calls change. waiting(),
// verified() and successMark() share the verified line, and the last of them to touch it decides
// what it shows.
void WindowFrontEnd::opening() {
  // For ChinesePrc the notice is not touched and the control keeps the text it already has.
  if (language_.userDefaultUiLanguage() != UiLanguageId::ChinesePrc) {
    window_.setControlText(ControlId::ReceiverNotice, kReceiverNoticeEnglish);
  }
  window_.showControl(ControlId::DoneLabel, false);
  window_.setControlText(ControlId::DoneLabel, loadText(language_, kTextUpgraded));
  window_.setControlText(ControlId::Instructions, loadText(language_, kTextInstructions));
  window_.setProgressRange(0, 100);
  window_.setProgressPos(0);
  window_.setControlText(ControlId::UpdateButton, loadText(language_, kTextUsbUpdate));
  window_.setWindowTitle(loadText(language_, kTextTitle));
  window_.setAccessibleName(ControlId::Progress, progressNameText(language_));
  window_.setAccessibleName(ControlId::StatusLine, statusNameText(language_));
}

std::optional<std::string> WindowFrontEnd::chooseImage(const FileDialogRequest& request) {
  return window_.openFileDialog(request);
}

bool WindowFrontEnd::confirmOffer(const Offer& offer) {
  // The question as the family words it, then our note on the versions below a blank line.
  const std::string text = offer.note.empty() ? offer.prompt : offer.prompt + "\n" + offer.note;
  // Testing against Cancel matters once a WorkerHandover has ended: it answers Cancel without
  // showing the box, so the offer counts as declined.
  return window_.messageBox(text, offer.caption, MessageBoxButtons::OkCancel,
                            offer.cancelIsDefault ? DefaultButton::Cancel : DefaultButton::Ok) !=
         MessageBoxAnswer::Cancel;
}

void WindowFrontEnd::progress(int position) {
  window_.setProgressPos(position);
}

void WindowFrontEnd::notice(const Notice& notice) {
  window_.messageBox(notice.text, notice.caption, MessageBoxButtons::Ok, DefaultButton::Ok);
}

void WindowFrontEnd::outcome(const UpdateOutcome&, const Notice& shown) {
  notice(shown);
}

void WindowFrontEnd::successMark(bool shown) {
  window_.showControl(ControlId::DoneLabel, shown);
  if (!shown) {
    window_.showControl(ControlId::VerifiedLine, false);  // it spoke of the last update
  }
}

void WindowFrontEnd::waiting(const std::string& line) {
  // An empty line only hides the control; its old text stays in it, unseen, until the next
  // waiting() or verified() replaces it.
  if (!line.empty()) {
    window_.setControlText(ControlId::VerifiedLine, line);
  }
  window_.showControl(ControlId::VerifiedLine, !line.empty());
}

void WindowFrontEnd::verified(const Notice& line) {
  window_.setControlText(ControlId::VerifiedLine, line.text);
  window_.showControl(ControlId::VerifiedLine, true);
}

void WindowFrontEnd::readiness(Readiness now) {
  window_.enableControl(ControlId::UpdateButton, now == Readiness::Ready);
  if (now == Readiness::NoDevice) {
    window_.setWindowTitle(loadText(language_, kTextTitle));
  }
}

void WindowFrontEnd::status(const std::string& line) {
  window_.setControlText(ControlId::StatusLine, line);
}

void WindowFrontEnd::busy(bool waiting) {
  if (waiting) {
    window_.beginWaitCursor();
  } else {
    window_.endWaitCursor();
  }
}

bool WindowFrontEnd::askToStop(const Notice& question, const std::function<bool()>& updateOver) {
  // When window_ is a WorkerHandover and this runs on the GUI thread, an OK has already ended the
  // hand-over before true is returned.
  return window_.askToStopUpdate(question.text, question.caption, updateOver) ==
         MessageBoxAnswer::Ok;
}

}  // namespace vantix
