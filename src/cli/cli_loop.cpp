// SPDX-License-Identifier: MIT
#include "cli/cli_loop.h"

#include <algorithm>

namespace vantix::cli {

// Runs posted tasks and the watched callback on the thread inside runUntil(), which sleeps between
// rounds until woken or a time bound passes.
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

bool CliLoop::runUntil(const std::function<bool()>& done, Clock& clock,
                       std::chrono::nanoseconds deadline) {
  for (;;) {
    // Cleared before the tasks run, so that a post() made meanwhile sets it again for the coming
    // wait to see.
    woken_ = false;
    runPending();
    if (done()) {
      return true;
    }
    const auto now = clock.now();
    if (now >= deadline) {
      return false;
    }
    // Rounded up: 0.4 ms left waits 1 ms, where rounding down would give 0 and spin.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    watchedReady_ = false;
    clock.waitOn(ownWait_, std::min<std::chrono::milliseconds>(wait, std::chrono::seconds(60)));
    if (watchedReady_ && onReady_) {
      onReady_();
    }
  }
}

}  // namespace vantix::cli
