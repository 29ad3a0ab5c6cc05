// SPDX-License-Identifier: MIT
#include "support/scripted_ui.h"

#include <utility>

namespace vantix::test {

// Plays the part of a window: calls that change a control, the title, the bar or the wait cursor
// update the state under one mutex and add a line to a shared event log, and the getters return
// copies of that state. Message boxes and the stop question both end in answerBox(), which asks a
// handler, else a queue, else answers OK; the file dialog does the same with no file as its last
// resort. Handlers run with the mutex released, so they may call back into this object.
ScriptedUi::ScriptedUi() {
  // As the dialog template has them before initialisation.
  controls_[ControlId::Progress] = {};
  // The values are enabled, visible and text, in that order, so VerifiedLine below starts enabled
  // but hidden.
  controls_[ControlId::UpdateButton] = {true, true, "USB_Update"};
  controls_[ControlId::DoneLabel] = {true, true, "Firmware upgraded!"};
  controls_[ControlId::VerifiedLine] = {true, false, ""};
  controls_[ControlId::Instructions] = {true, true, "静态"};
  controls_[ControlId::ReceiverNotice] = {true, true, "仅支持星枢 PC 版接收器"};
}

// Takes no lock: callers already hold mutex_, and locking it again here would deadlock.
void ScriptedUi::log(std::string line) {
  events_.push_back(std::move(line));
}

// A queued nothing closes one dialog without a file and uses up its turn, so a path queued after
// it goes to the next dialog.
void ScriptedUi::queueFile(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(path));
}

void ScriptedUi::queueAnswer(MessageBoxAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

// While a handler is set, queued answers stay where they are; setting an empty function puts the
// queue back in use.
void ScriptedUi::setMessageBoxHandler(
    std::function<MessageBoxAnswer(const MessageBoxRecord&)> handler) {
  std::lock_guard lock(mutex_);
  boxHandler_ = std::move(handler);
}

void ScriptedUi::setFileDialogHandler(
    std::function<std::optional<std::string>(const FileDialogRequest&)> handler) {
  std::lock_guard lock(mutex_);
  fileHandler_ = std::move(handler);
}

bool ScriptedUi::enabled(ControlId control) const {
  std::lock_guard lock(mutex_);
  // at() throws std::out_of_range for a control that neither the constructor nor a setter has
  // touched.
  return controls_.at(control).enabled;
}

bool ScriptedUi::visible(ControlId control) const {
  std::lock_guard lock(mutex_);
  return controls_.at(control).visible;
}

std::string ScriptedUi::controlText(ControlId control) const {
  std::lock_guard lock(mutex_);
  return controls_.at(control).text;
}

std::string ScriptedUi::windowTitle() const {
  std::lock_guard lock(mutex_);
  return title_;
}

int ScriptedUi::progress() const {
  std::lock_guard lock(mutex_);
  // The position is stored as sent and clamped on reading, so a range set later also changes what
  // this returns.
  return clampProgress(position_, rangeMin_, rangeMax_);
}

std::vector<int> ScriptedUi::progressHistory() const {
  std::lock_guard lock(mutex_);
  return history_;
}

std::vector<MessageBoxRecord> ScriptedUi::messageBoxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::vector<FileDialogRequest> ScriptedUi::fileDialogs() const {
  std::lock_guard lock(mutex_);
  return fileDialogs_;
}

int ScriptedUi::waitCursorDepth() const {
  std::lock_guard lock(mutex_);
  return waitCursor_;
}

std::vector<std::string> ScriptedUi::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void ScriptedUi::enableControl(ControlId control, bool enabled) {
  std::lock_guard lock(mutex_);
  // operator[] adds a control not seen before, enabled, visible and without text, before the
  // change is applied.
  controls_[control].enabled = enabled;
  log("enable " + std::string(controlName(control)) + (enabled ? " 1" : " 0"));
}

void ScriptedUi::showControl(ControlId control, bool visible) {
  std::lock_guard lock(mutex_);
  controls_[control].visible = visible;
  log("show " + std::string(controlName(control)) + (visible ? " 1" : " 0"));
}

void ScriptedUi::setControlText(ControlId control, const std::string& text) {
  std::lock_guard lock(mutex_);
  controls_[control].text = text;
  log("text " + std::string(controlName(control)) + " " + text);
}

void ScriptedUi::setWindowTitle(const std::string& text) {
  std::lock_guard lock(mutex_);
  title_ = text;
  log("title " + text);
}

void ScriptedUi::setProgressRange(int minimum, int maximum) {
  std::lock_guard lock(mutex_);
  rangeMin_ = minimum;
  rangeMax_ = maximum;
  log("range " + std::to_string(minimum) + " " + std::to_string(maximum));
}

void ScriptedUi::setProgressPos(int position) {
  std::lock_guard lock(mutex_);
  position_ = position;
  history_.push_back(position);
  log("pos " + std::to_string(position));
}

MessageBoxAnswer ScriptedUi::messageBox(const std::string& text, const std::string& caption,
                                        MessageBoxButtons buttons, DefaultButton defaultButton) {
  MessageBoxRecord record{text, caption, buttons, MessageBoxAnswer::Ok};
  record.cancelIsDefault =
      buttons == MessageBoxButtons::OkCancel && defaultButton == DefaultButton::Cancel;
  return answerBox(record, nullptr);
}

MessageBoxAnswer ScriptedUi::askToStopUpdate(const std::string& text, const std::string& caption,
                                             const std::function<bool()>& updateOver) {
  MessageBoxRecord record{text, caption, MessageBoxButtons::OkCancel, MessageBoxAnswer::Ok};
  record.cancelIsDefault = true;
  record.stopQuestion = true;
  return answerBox(record, &updateOver);
}

MessageBoxAnswer ScriptedUi::answerBox(MessageBoxRecord record,
                                       const std::function<bool()>* closesWhen) {
  // Asked before any answer is taken, and without the lock: a question that closes at once leaves
  // the queue and the handler untouched for the next box.
  if (closesWhen != nullptr && (*closesWhen)()) {
    record.closedByItself = true;
    record.answer = MessageBoxAnswer::Cancel;
    std::lock_guard lock(mutex_);
    boxes_.push_back(record);
    log("box " + record.caption + "|" + record.text + " -> closed by itself");
    return record.answer;
  }
  std::function<MessageBoxAnswer(const MessageBoxRecord&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = boxHandler_;
    // With neither a handler nor a queued answer, the record keeps the OK its caller put in.
    if (!handler && !answers_.empty()) {
      record.answer = answers_.front();
      answers_.pop_front();
    }
  }
  if (handler) {
    record.answer = handler(record);
  }
  // The update ended while the question was open: it has closed by itself.
  if (closesWhen != nullptr && (*closesWhen)()) {
    // Replaces whatever answer was given: a handler that returns OK after the update has ended
    // still yields Cancel, and a queued answer is spent all the same.
    record.closedByItself = true;
    record.answer = MessageBoxAnswer::Cancel;
  }
  // Recorded only once answered, so a box opened from inside a handler stands before the one that
  // handler was answering.
  std::lock_guard lock(mutex_);
  boxes_.push_back(record);
  log("box " + record.caption + "|" + record.text +
      (record.closedByItself                   ? " -> closed by itself"
       : record.answer == MessageBoxAnswer::Ok ? " -> ok"
                                               : " -> cancel"));
  return record.answer;
}

std::optional<std::string> ScriptedUi::openFileDialog(const FileDialogRequest& request) {
  std::function<std::optional<std::string>(const FileDialogRequest&)> handler;
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    handler = fileHandler_;
    if (!handler && !files_.empty()) {
      answer = files_.front();
      files_.pop_front();
    }
  }
  if (handler) {
    answer = handler(request);
  }
  std::lock_guard lock(mutex_);
  fileDialogs_.push_back(request);
  std::string types;
  for (const FileFilter& filter : request.filters) {
    types += (types.empty() ? "" : ", ") + filter.description;
  }
  // "(none)" appears only in the log; the caller still gets an empty optional.
  log("file " + types + " -> " + answer.value_or("(none)"));
  return answer;
}

void ScriptedUi::beginWaitCursor() {
  std::lock_guard lock(mutex_);
  ++waitCursor_;
  log("wait begin");
}

void ScriptedUi::endWaitCursor() {
  std::lock_guard lock(mutex_);
  // An end without a begin leaves the depth at 0 instead of going negative, but is still logged.
  if (waitCursor_ > 0) {
    --waitCursor_;
  }
  log("wait end");
}

}  // namespace vantix::test
