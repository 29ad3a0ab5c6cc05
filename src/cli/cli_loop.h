// SPDX-License-Identifier: MIT
// The command line's dialog loop: the main thread runs posted tasks and watches the device
// monitor's file descriptor, sleeping in poll() until one of them has something.
#pragma once

#include <chrono>
#include <functional>

#include "app/dialog_loop.h"

namespace vantix::cli {

class CliLoop final : public DialogLoop {
 public:
  CliLoop();
  ~CliLoop() override;
  CliLoop(const CliLoop&) = delete;
  CliLoop& operator=(const CliLoop&) = delete;

  void post(std::function<void()> task) override;
  /// Calls `onReadable` on this thread whenever `fd` can be read.
  void watch(int fd, std::function<void()> onReadable);
  /// Runs tasks and watched descriptors until `done()` holds or `deadline` passes; returns
  /// done().
  bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  /// Runs what is queued now.
  void runPending();

 private:
  int wakeFd_ = -1;
  int watchedFd_ = -1;
  std::function<void()> onReadable_;
  TaskQueue tasks_;
};

}  // namespace vantix::cli
