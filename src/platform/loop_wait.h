// SPDX-License-Identifier: MIT
// What a loop on the main thread sleeps on, one implementation per platform (platform/linux:
// poll() on an eventfd; platform/windows: WaitForMultipleObjects on an event): a wake-up any
// thread or a signal handler can give, and one more thing the machine gives to watch (the
// device monitor's descriptor on Linux, a waitable handle on Windows).
#pragma once

#include <chrono>
#include <cstdint>

namespace vantix::platform {

class LoopWait {
 public:
  /// What can be watched: a file descriptor on Linux, a HANDLE on Windows, held as a number.
  using Waitable = std::intptr_t;
  static constexpr Waitable kNothing = -1;

  LoopWait();
  ~LoopWait();
  LoopWait(const LoopWait&) = delete;
  LoopWait& operator=(const LoopWait&) = delete;

  /// Ends a wait now or the next one at once. Safe in a signal handler and from any thread.
  void wake();
  /// Sleeps at most `timeout` until woken or `watched` (kNothing: nothing) is ready; true for
  /// the latter.
  bool wait(Waitable watched, std::chrono::milliseconds timeout);

 private:
  Waitable wake_ = kNothing;
};

}  // namespace vantix::platform
