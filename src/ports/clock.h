// SPDX-License-Identifier: MIT
// Time as the updater sees it. Every wait of the updater (pauses, the bound of a wait for a
// thread) goes through this port, so tests run on a virtual clock in no real time.
#pragma once

#include <chrono>
#include <functional>

namespace vantix {

class Clock {
 public:
  virtual ~Clock() = default;

  /// Monotonic time since an arbitrary start.
  virtual std::chrono::nanoseconds now() const = 0;

  /// Pauses the calling thread.
  virtual void sleepFor(std::chrono::milliseconds duration) = 0;

  /// Blocks until `ready()` holds or `timeout` has passed; returns `ready()`. Whoever makes
  /// `ready()` true calls `notify()` afterwards. `ready` is called with an internal lock held:
  /// it reads atomics and takes no lock that a caller of `notify()` may hold.
  virtual bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) = 0;

  /// Wakes the threads in `waitFor` so that they look at their conditions again.
  virtual void notify() = 0;
};

}  // namespace vantix
