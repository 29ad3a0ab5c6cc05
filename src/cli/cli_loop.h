// SPDX-License-Identifier: MIT
// The command line's dialog loop: the main thread runs posted tasks and watches one more
// thing the machine gives (the device monitor's descriptor on Linux), sleeping until one of
// them has something. The wait is the platform's: poll() and an eventfd on Linux,
// WaitForMultipleObjects and an event on Windows.
#pragma once

#include <chrono>
#include <functional>

#include "app/dialog_loop.h"

namespace vantix::cli {

class CliLoop final : public DrivenDialogLoop {
 public:
#ifdef _WIN32
  using Waitable = void*;  ///< a waitable HANDLE
  static constexpr Waitable kNothing = nullptr;
#else
  using Waitable = int;  ///< a file descriptor, watched for input
  static constexpr Waitable kNothing = -1;
#endif

  CliLoop();
  ~CliLoop() override;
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
  /// Wakes the wait in waitForWork. Safe in a signal handler and from any thread.
  void wake();

 private:
  /// Sleeps at most `timeout` until a task was posted or the watched thing is ready; true
  /// for the latter.
  bool waitForWork(std::chrono::milliseconds timeout);

  Waitable wake_ = kNothing;
  Waitable watched_ = kNothing;
  std::function<void()> onReady_;
  TaskQueue tasks_;
};

}  // namespace vantix::cli
