// SPDX-License-Identifier: MIT
// Time as the updater sees it. Every wait of the updater (pauses, the bound of a wait for a
// thread, a dialog loop's wait for its next task) goes through this port, so tests run on a
// virtual clock in no real time.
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

  /// A wait on a wake-up of the caller's own: a dialog loop sleeping on the platform's wait,
  /// which another thread or a signal handler ends without taking a lock.
  struct OwnWait {
    /// Sleeps at most `bound` of real time, or until `wake()` has been called (a wake-up
    /// given before the sleep ends it at once).
    std::function<void(std::chrono::milliseconds bound)> sleep;
    /// Ends the sleep; any thread.
    std::function<void()> wake;
    /// Whether a wake-up is due. Called with the clock's lock held, as waitFor's `ready`.
    std::function<bool()> woken;
  };
  /// Sleeps on `wait` until it is woken or `timeout` has passed (the caller looks at the time
  /// itself afterwards). The machine's clock just sleeps; a virtual clock counts it as a wait.
  virtual void waitOn(const OwnWait& wait, std::chrono::milliseconds timeout) {
    wait.sleep(timeout);
  }

  /// The threads that take part in the updater's waits (a worker, a watchdog, the thread that
  /// drives a dialog), held by ClockShare: a virtual clock moves time by itself when every one
  /// of them waits (on the clock, or on a loop through waitOn), to the earliest end of their
  /// waits. A thread counts from before it starts (addThread, on the thread that starts it)
  /// until its end (removeThread); bindThread tells the clock which thread it is. The
  /// machine's clock ignores them.
  virtual void addThread() {}
  virtual void bindThread() {}
  virtual void removeThread(bool bound) { static_cast<void>(bound); }
};

/// A thread's part in a clock's waits (see Clock::addThread). Taken on the thread that starts
/// the thread (or on the thread itself, bound at once), moved into it, bound there first
/// thing, and given back as it is destroyed at the thread's end.
class ClockShare {
 public:
  explicit ClockShare(Clock& clock) : clock_(&clock) { clock.addThread(); }
  /// This thread's part, bound at once.
  static ClockShare ofThisThread(Clock& clock) {
    ClockShare share(clock);
    share.bind();
    return share;
  }
  ClockShare(ClockShare&& other) noexcept : clock_(other.clock_), bound_(other.bound_) {
    other.clock_ = nullptr;
  }
  ClockShare& operator=(ClockShare&&) = delete;
  ClockShare(const ClockShare&) = delete;
  ClockShare& operator=(const ClockShare&) = delete;
  ~ClockShare() {
    if (clock_ != nullptr) {
      clock_->removeThread(bound_);
    }
  }

  /// On the thread that holds the share.
  void bind() {
    if (clock_ != nullptr && !bound_) {
      bound_ = true;
      clock_->bindThread();
    }
  }

 private:
  Clock* clock_;
  bool bound_ = false;
};

}  // namespace vantix
