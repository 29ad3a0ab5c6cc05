// SPDX-License-Identifier: MIT
// The leanest front end that lets a whole update run: the image given is chosen, every offer is
// confirmed, and the rest is kept in a few words. The benchmarks measure the updater, not a
// recording test double.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "ports/front_end.h"

namespace vantix::bench {

class BenchFrontEnd final : public UpdateFrontEnd {
 public:
  explicit BenchFrontEnd(std::string imagePath) : imagePath_(std::move(imagePath)) {}

  void opening() override {}
  std::optional<std::string> chooseImage(const FileDialogRequest&) override { return imagePath_; }
  bool confirmOffer(const Offer&) override { return true; }
  void progress(int position) override { progress_ = position; }
  void notice(const Notice& notice) override { keep(notice); }
  void outcome(const UpdateOutcome& outcome, const Notice& shown) override {
    if (outcome.kind == OutcomeKind::Succeeded) {
      succeeded_ = true;
    }
    keep(shown);
  }
  void successMark(bool) override {}
  void waiting(const std::string&) override {}
  void verified(const Notice&) override {}
  void readiness(Readiness) override {}
  void status(const std::string&) override {}
  void busy(bool) override {}
  bool askToStop(const Notice&, const std::function<bool()>&) override { return true; }

  /// A run told its success.
  bool succeeded() const { return succeeded_; }
  /// The last notice, "CAPTION: TEXT".
  std::string lastNotice() const {
    std::lock_guard lock(mutex_);
    return lastNotice_;
  }

 private:
  void keep(const Notice& notice) {
    std::lock_guard lock(mutex_);
    lastNotice_ = notice.caption + ": " + notice.text;
  }

  std::string imagePath_;
  std::atomic<bool> succeeded_{false};
  std::atomic<int> progress_{0};
  mutable std::mutex mutex_;
  std::string lastNotice_;
};

}  // namespace vantix::bench
