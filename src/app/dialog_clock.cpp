// SPDX-License-Identifier: MIT
#include "app/dialog_clock.h"

namespace vantix {

// Waits on the dialog thread in rounds against one fixed deadline, so that control calls run in
// between do not restart the timeout.
bool DialogClock::waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  if (!thread_.onDialogThread()) {
    return machine_.waitFor(ready, timeout);
  }
  const auto deadline = machine_.now() + timeout;
  for (;;) {
    // Rounded up: with 0.4 ms left it waits 1 ms instead of ending early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - machine_.now());
    if (left <= std::chrono::milliseconds::zero()) {
      return ready();
    }
    machine_.waitFor([&] { return ready() || thread_.controlCallsWaiting(); }, left);
    if (ready()) {
      return true;
    }
    if (!thread_.controlCallsWaiting()) {
      return false;
    }
    thread_.runControlCalls();
  }
}

}  // namespace vantix
