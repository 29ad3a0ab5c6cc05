// SPDX-License-Identifier: MIT
// The user interface of the command line: every message box becomes one line
// "CAPTION: TEXT" on standard output, the confirmation is answered from standard input (or
// by --yes), the file dialog is answered with the image given on the command line, and the
// progress goes to standard error (a bar on a terminal, "progress N" lines otherwise).
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ports/user_interface.h"

namespace vantix::cli {

class CliUi final : public UserInterface {
 public:
  struct Options {
    std::string imagePath;    ///< answers the file dialog
    bool assumeYes = false;   ///< answers every confirmation OK
    std::FILE* out = stdout;  ///< message box lines
    std::FILE* progress = stderr;
    std::FILE* in = stdin;  ///< confirmations
  };
  explicit CliUi(Options options);

  /// Text of the success message box; a box with this text marks the update as succeeded.
  void setSuccessText(std::string text) { successText_ = std::move(text); }
  /// Text of a notice that tells something without meaning the update failed.
  void setNoticeText(std::string text) { noticeText_ = std::move(text); }

  /// Tells which worker a message box comes from: `starts` gives how many workers the dialog
  /// has started so far, and a box a worker shows counts for the one started last.
  void setWorkerStarts(std::function<unsigned()> starts);

  bool buttonEnabled() const;
  bool succeeded() const;
  bool cancelled() const;
  /// The worker started last showed a message box other than a confirmation or the success
  /// message (what an earlier worker showed does not count).
  bool failureShown() const;
  /// Ends the progress bar's line on a terminal.
  void finishProgress();

  /// One line for a message box: leading and trailing blanks and line breaks removed, line
  /// breaks inside folded to one blank.
  static std::string boxLine(const std::string& caption, const std::string& text);

  void enableControl(ControlId control, bool enabled) override;
  void showControl(ControlId control, bool visible) override;
  void setControlText(ControlId control, const std::string& text) override;
  void setWindowTitle(const std::string& text) override;
  void setProgressRange(int minimum, int maximum) override;
  void setProgressPos(int position) override;
  MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                              MessageBoxButtons buttons) override;
  std::optional<std::string> openFileDialog(const FileDialogRequest& request) override;
  void beginWaitCursor() override {}
  void endWaitCursor() override {}

 private:
  MessageBoxAnswer askConfirmation();
  void drawProgress(int shown);

  Options options_;
  std::thread::id dialogThread_;
  mutable std::mutex mutex_;
  std::string successText_;
  std::string noticeText_;
  bool buttonEnabled_ = true;
  int rangeMin_ = 0;
  int rangeMax_ = 100;
  int shown_ = -1;
  bool barDrawn_ = false;
  bool succeeded_ = false;
  bool cancelled_ = false;
  std::function<unsigned()> workerStarts_;
  std::optional<unsigned> failedWorker_;  ///< the worker that showed a failure last
};

}  // namespace vantix::cli
