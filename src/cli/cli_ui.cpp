// SPDX-License-Identifier: MIT
#include "cli/cli_ui.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vantix::cli {
namespace {

bool isBlankOrBreak(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string lowerTrimmed(std::string text) {
  while (!text.empty() && isBlankOrBreak(text.back())) {
    text.pop_back();
  }
  const auto first = std::find_if_not(text.begin(), text.end(), isBlankOrBreak);
  text.erase(text.begin(), first);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

CliUi::CliUi(Options options)
    : options_(std::move(options)), dialogThread_(std::this_thread::get_id()) {}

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

bool CliUi::buttonEnabled() const {
  std::lock_guard lock(mutex_);
  return buttonEnabled_;
}

bool CliUi::succeeded() const {
  std::lock_guard lock(mutex_);
  return succeeded_;
}

bool CliUi::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void CliUi::setWorkerStarts(std::function<unsigned()> starts) {
  std::lock_guard lock(mutex_);
  workerStarts_ = std::move(starts);
}

bool CliUi::failureShown() const {
  std::lock_guard lock(mutex_);
  return failedWorker_ && *failedWorker_ == (workerStarts_ ? workerStarts_() : 0);
}

void CliUi::enableControl(ControlId control, bool enabled) {
  std::lock_guard lock(mutex_);
  if (control == ControlId::UpdateButton) {
    buttonEnabled_ = enabled;
  }
}

void CliUi::showControl(ControlId, bool) {}
void CliUi::setControlText(ControlId, const std::string&) {}
void CliUi::setWindowTitle(const std::string&) {}

void CliUi::setProgressRange(int minimum, int maximum) {
  std::lock_guard lock(mutex_);
  rangeMin_ = minimum;
  rangeMax_ = maximum;
}

void CliUi::drawProgress(int shown) {
  if (isatty(fileno(options_.progress)) != 0) {
    constexpr int kWidth = 40;
    const int span = std::max(1, rangeMax_ - rangeMin_);
    const int filled = (shown - rangeMin_) * kWidth / span;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(options_.progress, "\r[%s] %3d%%", bar.c_str(), (shown - rangeMin_) * 100 / span);
    barDrawn_ = true;
  } else {
    std::fprintf(options_.progress, "progress %d\n", shown);
  }
  std::fflush(options_.progress);
}

void CliUi::setProgressPos(int position) {
  std::lock_guard lock(mutex_);
  const int shown = clampProgress(position, rangeMin_, rangeMax_);
  if (shown == shown_) {
    return;
  }
  shown_ = shown;
  drawProgress(shown);
}

void CliUi::finishProgress() {
  std::lock_guard lock(mutex_);
  if (barDrawn_) {
    std::fputc('\n', options_.progress);
    std::fflush(options_.progress);
    barDrawn_ = false;
  }
}

MessageBoxAnswer CliUi::askConfirmation() {
  if (options_.assumeYes) {
    return MessageBoxAnswer::Ok;
  }
  if (isatty(fileno(options_.in)) != 0) {
    std::fputs("Continue? [y/N] ", stderr);
    std::fflush(stderr);
  }
  char line[256];
  if (std::fgets(line, sizeof line, options_.in) == nullptr) {
    return MessageBoxAnswer::Cancel;
  }
  const std::string answer = lowerTrimmed(line);
  return answer == "y" || answer == "yes" ? MessageBoxAnswer::Ok : MessageBoxAnswer::Cancel;
}

MessageBoxAnswer CliUi::messageBox(const std::string& text, const std::string& caption,
                                   MessageBoxButtons buttons) {
  std::lock_guard lock(mutex_);
  if (barDrawn_) {
    std::fputc('\n', options_.progress);
    barDrawn_ = false;
  }
  std::fprintf(options_.out, "%s\n", boxLine(caption, text).c_str());
  std::fflush(options_.out);
  if (buttons == MessageBoxButtons::OkCancel) {
    const MessageBoxAnswer answer = askConfirmation();
    // The close check's question is the dialog thread's; the workers' questions are the
    // image confirmations.
    if (answer == MessageBoxAnswer::Cancel && std::this_thread::get_id() != dialogThread_) {
      cancelled_ = true;
    }
    return answer;
  }
  if (!successText_.empty() && text == successText_) {
    succeeded_ = true;
  } else if (text != noticeText_ && std::this_thread::get_id() != dialogThread_) {
    failedWorker_ = workerStarts_ ? workerStarts_() : 0;
  }
  return MessageBoxAnswer::Ok;
}

std::optional<std::string> CliUi::openFileDialog(const FileDialogRequest&) {
  std::lock_guard lock(mutex_);
  if (options_.imagePath.empty()) {
    return std::nullopt;
  }
  return options_.imagePath;
}

}  // namespace vantix::cli
