// SPDX-License-Identifier: MIT
// The command line's dialog loop: the main thread runs posted tasks and watches one more
// thing the machine gives (the device monitor's descriptor on Linux), sleeping until one of
// them has something. The wait is the platform's (platform/loop_wait.h).
#pragma once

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
  /// Runs tasks and the watched thing until `done()` holds or `deadline` passes; returns
  /// done().
  bool runUntil(const std::function<bool()>& done,
                std::chrono::steady_clock::time_point deadline) override;
  /// Runs what is queued now.
  void runPending() override;
  /// Wakes the loop's wait. Safe in a signal handler and from any thread.
  void wake() { wait_.wake(); }

 private:
  platform::LoopWait wait_;
  Waitable watched_ = kNothing;
  std::function<void()> onReady_;
  TaskQueue tasks_;
};

}  // namespace vantix::cli
