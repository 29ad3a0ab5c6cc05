// SPDX-License-Identifier: MIT
// The command line's front end: every notice and every told outcome becomes one line
// "CAPTION: TEXT", on standard error when it is a warning or an error and on standard output
// otherwise (the kind decides, never the text); the offer is confirmed from standard input (or
// by --yes), the image is the one given on the command line, and the progress goes to standard
// error (a bar on a terminal, "progress N" lines otherwise) from the moment the image is
// confirmed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ports/clock.h"
#include "ports/front_end.h"
#include "ports/ui_language.h"

namespace vantix::cli {

class ProgressBoard;

class CliUi final : public UpdateFrontEnd {
 public:
  struct Options {
    std::string imagePath;  ///< answers the file dialog
    /// The run's clock: lastActivity() tells its time. The machine's clock when none is given.
    Clock* clock = nullptr;
    bool assumeYes = false;   ///< answers every confirmation OK
    std::FILE* out = stdout;  ///< information
    std::FILE* progress = stderr;
    std::FILE* in = stdin;           ///< confirmations
    std::FILE* err = stderr;         ///< warnings and errors, the question
    UiLanguage* language = nullptr;  ///< of the command line's own question; English if none
    /// Called when an offer is confirmed: the transfer starts. False when the run is ending
    /// instead; the offer is then declined.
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

  /// What the command line makes of an offer before it is answered.
  struct Review {
    Review() = default;
    Review(std::string shownPrompt, std::optional<std::string> why)
        : prompt(std::move(shownPrompt)), refusal(std::move(why)) {}

    std::string prompt;  ///< the text to show instead of the worker's
    /// Why the update is refused without asking (a downgrade under --yes, say); shown on
    /// standard error, and the offer is declined.
    std::optional<std::string> refusal;
    /// Lines of the command line's own under the prompt (how the versions stand), each
    /// ending in a line break.
    std::string note;
  };
  /// Sets the review of every offer; it gets the offer's prompt.
  void setReview(std::function<Review(const std::string& prompt)> review);
  explicit CliUi(Options options);

  /// The image chosen from now on.
  void setImagePath(std::string path);

  /// Tells which worker a failure comes from: `starts` gives how many workers the dialog has
  /// started so far, and a failure a worker tells counts for the one started last.
  void setWorkerStarts(std::function<unsigned()> starts);

  /// A run has told its success.
  bool succeeded() const;
  bool cancelled() const;
  /// An offer was refused by the review.
  bool refused() const;
  /// The image was confirmed: the transfer has started.
  bool transferStarted() const;
  /// When the run last showed a sign of life since the transfer started (the confirmation, a
  /// move of the worker's progress, or a message), in the clock's time; nothing before the
  /// transfer. Takes no lock: a question may hold it while it waits for its answer.
  std::optional<std::chrono::nanoseconds> lastActivity() const;
  /// The run is being stopped: the close check's question is answered yes (unless the update
  /// is over), and no more notices or progress are printed.
  void stopping();
  /// The worker started last told a failure, as an error notice or a failed outcome (what an
  /// earlier worker told does not count).
  bool failureShown() const;
  /// The last message the user was shown: a notice's line or a refusal (not a question).
  std::string lastShown() const;
  /// Asks the command line's own question ("Continue? [y/N]") on standard input, as an offer
  /// is confirmed (answered yes by assumeYes).
  bool confirm() { return askConfirmation(); }
  /// Ends the progress bar's line on a terminal.
  void finishProgress();

  /// One line for a notice: leading and trailing blanks and line breaks removed, line breaks
  /// inside folded to one blank.
  static std::string boxLine(const std::string& caption, const std::string& text);

  // UpdateFrontEnd
  void opening() override {}
  std::optional<std::string> chooseImage(const FileDialogRequest& request) override;
  bool confirmOffer(const Offer& offer) override;
  void progress(int position) override;
  void notice(const Notice& notice) override;
  void outcome(const UpdateOutcome& outcome, const Notice& shown) override;
  void successMark(bool) override {}
  /// A line on standard error (the bar's line ended first); a sign of life of the run.
  void waiting(const std::string& line) override;
  /// Kept, and printed under the success line it comes with: information on standard output,
  /// a warning on standard error.
  void verified(const Notice& line) override;
  void readiness(Readiness) override {}
  /// The command line says what it sees in lines of its own (its stop words are the status
  /// line's).
  void status(const std::string&) override {}
  void busy(bool) override {}
  /// The command line asks only once the user has asked to stop (a second Ctrl-C): yes,
  /// unless the update is over.
  bool askToStop(const Notice& question, const std::function<bool()>& updateOver) override;

 private:
  bool askConfirmation();
  /// Ends the bar's line on a terminal, so that the next line starts on its own.
  void endBarLine();
  /// Prints a notice's line on the stream its kind goes to (the bar's line ended first) and
  /// keeps it as the last shown; a worker's error counts as its failure told.
  void tell(const Notice& notice);
  void drawProgress(int shown);
  /// Prints `text` as a line on `stream` (through the board, after the device's id, when there
  /// is one).
  void emitLine(std::FILE* stream, const std::string& text);

  Options options_;
  std::thread::id dialogThread_;
  mutable std::mutex mutex_;
  static constexpr int kRangeMin = 0;
  static constexpr int kRangeMax = 100;
  int shown_ = -1;         ///< the position shown last; the bar only goes forward
  int lastPosition_ = -1;  ///< the position the worker set last
  Clock& clock_;
  /// lastActivity() in nanoseconds; kNoActivity before the transfer.
  static constexpr std::chrono::nanoseconds::rep kNoActivity =
      std::numeric_limits<std::chrono::nanoseconds::rep>::min();
  std::atomic<std::chrono::nanoseconds::rep> lastActivity_{kNoActivity};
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
  std::optional<Notice> verifiedLine_;    ///< told with the next success
  std::string lastShown_;
};

}  // namespace vantix::cli
