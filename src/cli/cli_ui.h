// SPDX-License-Identifier: MIT
// The user interface of the command line: every message box becomes one line
// "CAPTION: TEXT", on standard error when its text is one of the updater's failure texts and on
// standard output otherwise; the confirmation is answered from standard input (or by --yes),
// the file dialog is answered with the image given on the command line, and the progress goes
// to standard error (a bar on a terminal, "progress N" lines otherwise) from the moment the
// image is confirmed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ports/ui_language.h"
#include "ports/user_interface.h"

namespace vantix::cli {

class ProgressBoard;

class CliUi final : public UserInterface {
 public:
  struct Options {
    std::string imagePath;    ///< answers the file dialog
    bool assumeYes = false;   ///< answers every confirmation OK
    std::FILE* out = stdout;  ///< message box lines
    std::FILE* progress = stderr;
    std::FILE* in = stdin;           ///< confirmations
    std::FILE* err = stderr;         ///< message box lines that report a failure, the question
    UiLanguage* language = nullptr;  ///< of the command line's own question; English if none
    /// Called when a worker's confirmation is answered OK: the transfer starts. False when
    /// the run is ending instead; the confirmation is then answered Cancel.
    std::function<bool()> transferStarts;
    /// Called with true before a question waits for the person's answer on standard input,
    /// and with false once it has it (not under assumeYes): the run's time-out stands still
    /// meanwhile.
    std::function<void(bool)> asking;
    /// One of several runs at once: its bar and its lines go through `board`, each line
    /// starting with `deviceId`.
    ProgressBoard* board = nullptr;
    std::string deviceId;
    /// Whether `progress` is a terminal (a bar redrawn in place) and how wide it is; unset
    /// and 0: asked of the stream.
    std::optional<bool> terminal;
    int columns = 0;
  };

  /// What the command line makes of a worker's confirmation before it is answered.
  struct Review {
    Review() = default;
    Review(std::string shownPrompt, std::optional<std::string> why)
        : prompt(std::move(shownPrompt)), refusal(std::move(why)) {}

    std::string prompt;  ///< the text to show instead of the worker's
    /// Why the update is refused without asking (a downgrade under --yes, say); shown on
    /// standard error, and the confirmation is answered Cancel.
    std::optional<std::string> refusal;
    /// Lines of the command line's own under the prompt (how the versions stand), each
    /// ending in a line break.
    std::string note;
  };
  /// Sets the review of every worker confirmation; it gets the worker's prompt.
  void setReview(std::function<Review(const std::string& prompt)> review);
  explicit CliUi(Options options);

  /// The file the file dialog is answered with, from now on.
  void setImagePath(std::string path);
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
  /// A confirmation was refused by the review.
  bool refused() const;
  /// The image was confirmed: the transfer has started.
  bool transferStarted() const;
  /// When the run last showed a sign of life since the transfer started (the confirmation, a
  /// move of the worker's progress, or a message); nothing before the transfer. Takes no lock:
  /// a question may hold it while it waits for its answer.
  std::optional<std::chrono::steady_clock::time_point> lastActivity() const;
  /// The run is being stopped: the close check's question is answered OK (unless the update
  /// is over), and no more message boxes or progress are printed.
  void stopping();
  MessageBoxAnswer askToStopUpdate(const std::string& text, const std::string& caption,
                                   const std::function<bool()>& updateOver) override;
  /// Whether `text` is one of the updater's texts that report a failure.
  static bool isFailureText(const std::string& text);
  /// The worker started last showed a message box other than a confirmation or the success
  /// message (what an earlier worker showed does not count).
  bool failureShown() const;
  /// The last message the user was shown: a message box's line (not a question) or a refusal.
  std::string lastShown() const;
  /// Asks the command line's own question ("Continue? [y/N]") on standard input, as a
  /// confirmation is asked (answered yes by assumeYes).
  bool confirm() { return askConfirmation() == MessageBoxAnswer::Ok; }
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
  /// Prints `text` as a line on `stream` (through the board, after the device's id, when there
  /// is one).
  void emitLine(std::FILE* stream, const std::string& text);

  Options options_;
  std::thread::id dialogThread_;
  mutable std::mutex mutex_;
  std::string successText_;
  std::string noticeText_;
  bool buttonEnabled_ = true;
  int rangeMin_ = 0;
  int rangeMax_ = 100;
  int shown_ = -1;         ///< the position shown last; the bar only goes forward
  int lastPosition_ = -1;  ///< the position the worker set last
  /// lastActivity() in steady_clock ticks; 0 before the transfer.
  std::atomic<std::chrono::steady_clock::rep> lastActivity_{0};
  void noteActivity();
  bool terminal_ = false;
  bool barDrawn_ = false;
  bool succeeded_ = false;
  bool cancelled_ = false;
  bool refused_ = false;
  bool transferStarted_ = false;
  bool stopping_ = false;
  std::function<Review(const std::string&)> review_;
  std::function<unsigned()> workerStarts_;
  std::optional<unsigned> failedWorker_;  ///< the worker that showed a failure last
  std::string lastShown_;
};

}  // namespace vantix::cli
