// SPDX-License-Identifier: MIT
// The command line's dialog loop: the main thread runs posted tasks and watches one more
// thing the machine gives (the device monitor's descriptor on Linux), sleeping until one of
// them has something. The wait is the platform's (platform/loop_wait.h), taken through the
// clock (Clock::waitOn), so that a virtual clock counts the loop's thread as waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "app/dialog_loop.h"
#include "platform/loop_wait.h"

namespace vantix::cli {

class CliLoop final : public DrivenDialogLoop {
 public:
  /// A file descriptor on Linux, a waitable HANDLE on Windows.
  using Waitable = platform::LoopWait::Waitable;
  static constexpr Waitable kNothing = platform::LoopWait::kNothing;

  CliLoop() = default;
  CliLoop(const CliLoop&) = delete;
  CliLoop& operator=(const CliLoop&) = delete;

  void post(std::function<void()> task) override;
  /// Calls `onReady` on this thread whenever `what` is ready (readable, or signalled).
  void watch(Waitable what, std::function<void()> onReady);
  /// Runs tasks and the watched thing until `done()` holds or `deadline` (in `clock`'s time)
  /// passes; returns done().
  bool runUntil(const std::function<bool()>& done, Clock& clock,
                std::chrono::nanoseconds deadline) override;
  /// Runs what is queued now.
  void runPending() override;
  /// Wakes the loop's wait. Safe in a signal handler and from any thread.
  void wake() {
    woken_ = true;
    wait_.wake();
  }

 private:
  platform::LoopWait wait_;
  Waitable watched_ = kNothing;
  std::function<void()> onReady_;
  TaskQueue tasks_;
  static_assert(std::atomic<bool>::is_always_lock_free, "woken_ is set in a signal handler");
  std::atomic<bool> woken_{false};
  bool watchedReady_ = false;  ///< this thread only: the last sleep saw the watched thing ready
  const Clock::OwnWait ownWait_{
      [this](std::chrono::milliseconds bound) { watchedReady_ = wait_.wait(watched_, bound); },
      [this] { wake(); }, [this] { return woken_.load(); }};
};

}  // namespace vantix::cli
