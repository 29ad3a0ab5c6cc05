// SPDX-License-Identifier: MIT
#include "cli/cli_ui.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "cli/cli_texts.h"
#include "cli/progress_board.h"
#include "platform/portable/real_clock.h"
#include "platform/terminal.h"

namespace vantix::cli {
namespace {

// Answers an update's dialogs on a command line: notices become single lines, progress becomes a
// bar or plain lines, and an offer becomes a yes/no question. Calls may come from the dialog
// thread or from workers, so the flags, the bar's position and the last message are shared under
// one mutex, taken before the drawing and printing helpers run. A confirmed offer marks the
// transfer as started; only then is progress drawn and activity timed. Once stopping is set, later
// notices, outcomes, offers and progress are no longer shown.
bool isBlankOrBreak(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trimmed(const std::string& text);

std::string lowerTrimmed(std::string text) {
  text = trimmed(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // UTF-8 bytes give where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

/// A UI language that never changes, for the question's text when none is given.
class OneLanguage final : public UiLanguage {
 public:
  explicit OneLanguage(UiLanguageId id) : id_(id) {}
  UiLanguageId userDefaultUiLanguage() override { return id_; }

 private:
  UiLanguageId id_;
};

std::string trimmed(const std::string& text) {
  std::string out = text;
  while (!out.empty() && isBlankOrBreak(out.back())) {
    out.pop_back();
  }
  const auto first = std::find_if_not(out.begin(), out.end(), isBlankOrBreak);
  out.erase(out.begin(), first);
  return out;
}

/// The clock of a front end that was given none.
Clock& machineClock() {
  static RealClock clock;
  return clock;
}

}  // namespace

CliUi::CliUi(Options options)
    : options_(std::move(options)),
      dialogThread_(std::this_thread::get_id()),
      clock_(options_.clock != nullptr ? *options_.clock : machineClock()) {
  terminal_ = options_.terminal.value_or(platform::isTerminal(options_.progress));
}

// Folds a run of line breaks into one space, written only when another character follows, so
// breaks at either end vanish. "A\r\n\r\nB" gives "A B", and "A \nB" gets no second space.
std::string CliUi::boxLine(const std::string& caption, const std::string& text) {
  std::string folded;
  bool pendingBreak = false;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      pendingBreak = true;
      continue;
    }
    if (pendingBreak && !folded.empty()) {
      if (folded.back() != ' ') {
        folded.push_back(' ');
      }
    }
    pendingBreak = false;
    folded.push_back(c);
  }
  const auto first = folded.find_first_not_of(" \t");
  const auto last = folded.find_last_not_of(" \t");
  const std::string trimmed =
      first == std::string::npos ? std::string() : folded.substr(first, last - first + 1);
  return caption + ": " + trimmed;
}

bool CliUi::succeeded() const {
  std::lock_guard lock(mutex_);
  return succeeded_;
}

bool CliUi::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool CliUi::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

bool CliUi::transferStarted() const {
  std::lock_guard lock(mutex_);
  return transferStarted_;
}

std::optional<std::chrono::nanoseconds> CliUi::lastActivity() const {
  const auto ticks = lastActivity_.load();
  if (ticks == kNoActivity) {
    return std::nullopt;
  }
  return std::chrono::nanoseconds(ticks);
}

void CliUi::noteActivity() {
  if (transferStarted_) {
    lastActivity_ = clock_.now().count();
  }
}

void CliUi::setReview(std::function<Review(const std::string&)> review) {
  std::lock_guard lock(mutex_);
  review_ = std::move(review);
}

void CliUi::stopping() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
}

bool CliUi::askToStop(const Notice&, const std::function<bool()>& updateOver) {
  return !updateOver();
}

void CliUi::setWorkerStarts(std::function<unsigned()> starts) {
  std::lock_guard lock(mutex_);
  workerStarts_ = std::move(starts);
}

// Holds only while the worker that failed is the latest one: a failure recorded at start count 1
// no longer counts once the count is 2.
bool CliUi::failureShown() const {
  std::lock_guard lock(mutex_);
  return failedWorker_ && *failedWorker_ == (workerStarts_ ? workerStarts_() : 0);
}

void CliUi::emitLine(std::FILE* stream, const std::string& text) {
  if (options_.board != nullptr) {
    options_.board->line(stream, options_.deviceId + ": " + text);
    return;
  }
  std::fprintf(stream, "%s\n", text.c_str());
  std::fflush(stream);
}

void CliUi::drawProgress(int shown) {
  if (options_.board != nullptr) {
    const int span = std::max(1, kRangeMax - kRangeMin);
    options_.board->progress(options_.deviceId, (shown - kRangeMin) * 100 / span);
    return;
  }
  if (terminal_) {
    constexpr int kWidest = 40;
    const int span = std::max(1, kRangeMax - kRangeMin);
    const int percent = (shown - kRangeMin) * 100 / span;
    const int columns =
        options_.columns > 0 ? options_.columns : platform::terminalColumns(options_.progress);
    // "[", "] 100%" beside the bar; a narrow terminal gets a shorter one, or the percentage.
    const int width = barWidthFor(columns, 7, kWidest);
    if (width == 0) {
      std::fprintf(options_.progress, "\r%3d%%", percent);
    } else {
      std::string bar(static_cast<std::size_t>((shown - kRangeMin) * width / span), '#');
      bar.resize(static_cast<std::size_t>(width), '.');
      std::fprintf(options_.progress, "\r[%s] %3d%%", bar.c_str(), percent);
    }
    barDrawn_ = true;
  } else {
    std::fprintf(options_.progress, "progress %d\n", shown);
  }
  std::fflush(options_.progress);
}

void CliUi::progress(int position) {
  std::lock_guard lock(mutex_);
  if (position != lastPosition_) {
    lastPosition_ = position;
    // A changed position counts as activity even when it moves back and nothing is drawn.
    noteActivity();
  }
  int shown = clampProgress(position, kRangeMin, kRangeMax);
  // Full only once the device has said the update succeeded: a worker's bar that reaches the
  // end before the device's last check (and goes back for it) stops one short of it.
  if (shown == kRangeMax && kRangeMax > kRangeMin) {
    shown = kRangeMax - 1;
  }
  // No bar before the transfer starts, nor after a stop; after a success it stays full. The
  // bar only goes forward: the workers' own resets (to 0 at the end, back for a last check)
  // are not shown.
  if (!transferStarted_ || succeeded_ || stopping_ || shown <= shown_) {
    return;
  }
  shown_ = shown;
  drawProgress(shown);
}

void CliUi::endBarLine() {
  // The bar is redrawn with "\r" and has no newline, so the next message would land on its line;
  // plain progress lines don't set barDrawn_.
  if (barDrawn_) {
    std::fputc('\n', options_.progress);
    std::fflush(options_.progress);
    barDrawn_ = false;
  }
}

void CliUi::finishProgress() {
  std::lock_guard lock(mutex_);
  endBarLine();
}

bool CliUi::askConfirmation() {
  if (options_.assumeYes) {
    return true;
  }
  if (platform::isTerminal(options_.in)) {
    OneLanguage english(UiLanguageId::English);
    UiLanguage& language = options_.language != nullptr ? *options_.language : english;
    std::fputs(cliText(language, CliText::ContinuePrompt).c_str(), options_.err);
    std::fflush(options_.err);
  }
  char line[256];
  if (options_.asking) {
    options_.asking(true);
  }
  const bool answered = std::fgets(line, sizeof line, options_.in) != nullptr;
  if (options_.asking) {
    options_.asking(false);
  }
  if (!answered) {
    return false;
  }
  const std::string answer = lowerTrimmed(line);
  // "是" is yes too, for the question asked in Chinese.
  return answer == "y" || answer == "yes" || answer == "是";
}

void CliUi::setImagePath(std::string path) {
  std::lock_guard lock(mutex_);
  options_.imagePath = std::move(path);
}

std::string CliUi::lastShown() const {
  std::lock_guard lock(mutex_);
  return lastShown_;
}

// Callers hold mutex_. An error raised off the dialog thread is stored with the current worker
// start count for failureShown.
void CliUi::tell(const Notice& notice) {
  endBarLine();
  const std::string line = boxLine(notice.caption, notice.text);
  emitLine(notice.kind == NoticeKind::Information ? options_.out : options_.err, line);
  lastShown_ = line;
  if (notice.kind == NoticeKind::Error && std::this_thread::get_id() != dialogThread_) {
    failedWorker_ = workerStarts_ ? workerStarts_() : 0;
  }
}

void CliUi::notice(const Notice& notice) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    return;
  }
  noteActivity();
  tell(notice);
}

void CliUi::outcome(const UpdateOutcome& outcome, const Notice& shown) {
  std::lock_guard lock(mutex_);
  // Once a stop began, its own line says what the device is left with; but a success the check
  // confirmed after it (the device had taken the whole image before the stop) is said.
  if (stopping_ && outcome.kind != OutcomeKind::Succeeded) {
    return;
  }
  noteActivity();
  if (outcome.kind == OutcomeKind::Succeeded) {
    // The bar ends full on success, whatever the worker set last.
    if (transferStarted_ && shown_ != kRangeMax) {
      shown_ = kRangeMax;
      drawProgress(shown_);
    }
    succeeded_ = true;
  }
  if (outcome.reason == FailureReason::BelowVersionFloor) {
    // Said in the command line's own words, with the file's and the device's names
    // (tellUntoldFailure), instead of the window's.
    return;
  }
  tell(shown);
  // What the device told when it was asked again comes with the success, under its line.
  if (const std::optional<Notice> line = std::exchange(verifiedLine_, std::nullopt);
      line && outcome.kind == OutcomeKind::Succeeded) {
    // The line alone, without the box's caption: it belongs to the success line above it.
    emitLine(line->kind == NoticeKind::Information ? options_.out : options_.err, line->text);
  }
}

void CliUi::waiting(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (stopping_ || line.empty()) {
    return;
  }
  noteActivity();
  endBarLine();
  emitLine(options_.err, line);
}

void CliUi::verified(const Notice& line) {
  std::lock_guard lock(mutex_);
  verifiedLine_ = line;
}

// A refusal sets refused_ and a declined question sets cancelled_, so callers can tell them apart.
// The mutex stays held while the answer is awaited.
bool CliUi::confirmOffer(const Offer& offer) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    return false;
  }
  noteActivity();
  endBarLine();
  std::optional<Review> review;
  if (review_) {
    review = review_(offer.prompt);
  }
  emitLine(options_.out, boxLine(offer.caption, review ? review->prompt : offer.prompt));
  if (review) {
    for (std::size_t at = 0; at < review->note.size();) {
      // At the last line end is npos, and substr clamps the huge length; a trailing newline adds
      // no blank line.
      const std::size_t end = review->note.find('\n', at);
      emitLine(options_.out, review->note.substr(at, end - at));
      at = end == std::string::npos ? review->note.size() : end + 1;
    }
    if (review->refusal) {
      emitLine(options_.err, *review->refusal);
      lastShown_ = *review->refusal;
      refused_ = true;
      return false;
    }
  }
  bool confirmed = askConfirmation();
  // transferStarts is asked only while no transfer has started and may veto the yes, which then
  // counts as a cancellation; later offers skip it.
  if (confirmed && !transferStarted_) {
    if (options_.transferStarts && !options_.transferStarts()) {
      confirmed = false;
    } else {
      transferStarted_ = true;
      noteActivity();
    }
  }
  if (!confirmed) {
    cancelled_ = true;
  }
  return confirmed;
}

std::optional<std::string> CliUi::chooseImage(const FileDialogRequest&) {
  std::lock_guard lock(mutex_);
  if (options_.imagePath.empty()) {
    return std::nullopt;
  }
  return options_.imagePath;
}

}  // namespace vantix::cli
