// SPDX-License-Identifier: MIT
#include "cli/cli_loop.h"

#include <algorithm>

namespace vantix::cli {

void CliLoop::post(std::function<void()> task) {
  tasks_.push(std::move(task));
  wake();
}

void CliLoop::watch(Waitable what, std::function<void()> onReady) {
  watched_ = what;
  onReady_ = std::move(onReady);
}

void CliLoop::runPending() {
  tasks_.runAll();
}

bool CliLoop::runUntil(const std::function<bool()>& done,
                       std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    runPending();
    if (done()) {
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (wait_.wait(watched_, std::min<std::chrono::milliseconds>(wait, std::chrono::seconds(60))) &&
        onReady_) {
      onReady_();
    }
  }
}

}  // namespace vantix::cli
