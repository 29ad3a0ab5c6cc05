// SPDX-License-Identifier: MIT
// The leanest user interface that lets a whole update run: the file dialog picks the image
// given, every message box is answered OK, and the rest is kept in a few words. The benchmarks
// measure the updater, not a recording test double.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "ports/user_interface.h"

namespace vantix::bench {

class BenchUi final : public UserInterface {
 public:
  explicit BenchUi(std::string imagePath) : imagePath_(std::move(imagePath)) {}

  void enableControl(ControlId control, bool enabled) override {
    if (control == ControlId::UpdateButton) {
      buttonEnabled_ = enabled;
    }
  }
  void showControl(ControlId control, bool visible) override {
    if (control == ControlId::DoneLabel) {
      doneShown_ = visible;
    }
  }
  void setControlText(ControlId, const std::string&) override {}
  void setWindowTitle(const std::string&) override {}
  void setProgressRange(int, int) override {}
  void setProgressPos(int position) override { progress_ = position; }

  MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                              MessageBoxButtons) override {
    std::lock_guard lock(mutex_);
    lastBox_ = caption + ": " + text;
    ++boxes_;
    return MessageBoxAnswer::Ok;
  }
  std::optional<std::string> openFileDialog(const FileDialogRequest&) override {
    return imagePath_;
  }
  void beginWaitCursor() override {}
  void endWaitCursor() override {}

  bool buttonEnabled() const { return buttonEnabled_; }
  bool doneShown() const { return doneShown_; }
  int boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  std::string lastBox() const {
    std::lock_guard lock(mutex_);
    return lastBox_;
  }

 private:
  std::string imagePath_;
  std::atomic<bool> buttonEnabled_{true};
  std::atomic<bool> doneShown_{false};
  std::atomic<int> progress_{0};
  mutable std::mutex mutex_;
  std::string lastBox_;
  int boxes_ = 0;
};

}  // namespace vantix::bench
