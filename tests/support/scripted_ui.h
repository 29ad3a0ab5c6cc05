// SPDX-License-Identifier: MIT
// A user interface for tests and headless runs: it keeps the state of the five controls and
// the title as a window would, records every call, and answers the file dialog and the
// message boxes from scripted answers. Safe to call from any thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/user_interface.h"

namespace vantix::test {

struct MessageBoxRecord {
  std::string text;
  std::string caption;
  MessageBoxButtons buttons = MessageBoxButtons::Ok;
  MessageBoxAnswer answer = MessageBoxAnswer::Ok;
  /// Cancel is its default button: the close check's question, the confirmation of an older
  /// image or a reinstall.
  bool cancelIsDefault = false;
  /// The close check's question (askToStopUpdate), not a worker's box.
  bool stopQuestion = false;
  /// The question closed by itself because the update was over.
  bool closedByItself = false;
};

class ScriptedUi final : public UserInterface {
 public:
  ScriptedUi();

  // Scripted answers. Without one, the file dialog is closed without a file and every
  // message box is answered OK.
  void queueFile(std::optional<std::string> path);
  void queueAnswer(MessageBoxAnswer answer);
  /// Answers every message box with a function instead (called without the lock held).
  void setMessageBoxHandler(std::function<MessageBoxAnswer(const MessageBoxRecord&)> handler);
  void setFileDialogHandler(
      std::function<std::optional<std::string>(const FileDialogRequest&)> handler);

  // What the window shows now.
  bool enabled(ControlId control) const;
  bool visible(ControlId control) const;
  std::string controlText(ControlId control) const;
  std::string windowTitle() const;
  /// The position the bar shows (clamped to its range).
  int progress() const;
  /// Every position sent, as sent.
  std::vector<int> progressHistory() const;
  std::vector<MessageBoxRecord> messageBoxes() const;
  std::vector<FileDialogRequest> fileDialogs() const;
  int waitCursorDepth() const;
  /// Every call, one line each ("enable button 0", "pos 117", "box Error|Checksum error!", …).
  std::vector<std::string> events() const;

  // UserInterface
  void enableControl(ControlId control, bool enabled) override;
  void showControl(ControlId control, bool visible) override;
  void setControlText(ControlId control, const std::string& text) override;
  void setWindowTitle(const std::string& text) override;
  void setProgressRange(int minimum, int maximum) override;
  void setProgressPos(int position) override;
  MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                              MessageBoxButtons buttons, DefaultButton defaultButton) override;
  /// Recorded as a stop question with `cancelIsDefault`; when the update is already over it closes
  /// by itself (Cancel) without a scripted answer, otherwise it is answered like any box and closes
  /// by itself if the update is over by the time the answer comes.
  MessageBoxAnswer askToStopUpdate(const std::string& text, const std::string& caption,
                                   const std::function<bool()>& updateOver) override;
  std::optional<std::string> openFileDialog(const FileDialogRequest& request) override;
  void beginWaitCursor() override;
  void endWaitCursor() override;

 private:
  struct ControlState {
    bool enabled = true;
    bool visible = true;
    std::string text;
  };
  void log(std::string line);
  /// Answers `record` from the script; `closesWhen`, when given, closes it by itself.
  MessageBoxAnswer answerBox(MessageBoxRecord record, const std::function<bool()>* closesWhen);

  mutable std::mutex mutex_;
  std::map<ControlId, ControlState> controls_;
  std::string title_;
  int rangeMin_ = 0;
  int rangeMax_ = 100;
  int position_ = 0;
  std::vector<int> history_;
  std::vector<MessageBoxRecord> boxes_;
  std::vector<FileDialogRequest> fileDialogs_;
  std::deque<std::optional<std::string>> files_;
  std::deque<MessageBoxAnswer> answers_;
  std::function<MessageBoxAnswer(const MessageBoxRecord&)> boxHandler_;
  std::function<std::optional<std::string>(const FileDialogRequest&)> fileHandler_;
  int waitCursor_ = 0;
  std::vector<std::string> events_;
};

}  // namespace vantix::test
