// SPDX-License-Identifier: MIT
// A clock whose time moves only when the updater waits: a pause or a read time-out adds its
// length at once, so an emulated run takes no real time while the order and length of every
// wait stay visible to tests. A wait (waitFor, or a loop's waitOn) ends when another thread's
// pause moves time past its end, and, once threads take part (ClockShare), when every thread
// that takes part waits and none of their conditions holds: time then moves to the earliest
// end of their waits, as the machine's clock would get there with all of them asleep.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ports/clock.h"

namespace vantix::test {

class VirtualClock final : public Clock {
 public:
  std::chrono::nanoseconds now() const override { return now_.load(); }
  /// Moves time forward by `duration` and records the pause.
  void sleepFor(std::chrono::milliseconds duration) override;
  /// Blocks until `ready()` holds or time passes the deadline (see above).
  bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) override;
  void notify() override;
  void waitOn(const OwnWait& wait, std::chrono::milliseconds timeout) override;
  void addThread() override;
  void bindThread() override;
  void removeThread(bool bound) override;

  /// Moves time forward without counting it as a pause.
  void advance(std::chrono::nanoseconds duration);
  /// Every pause taken with sleepFor, in order.
  std::vector<std::chrono::milliseconds> sleeps() const;
  /// The bound of every waitFor, in order.
  std::vector<std::chrono::milliseconds> waitBounds() const;

 private:
  /// A thread in waitFor or waitOn.
  struct Waiter {
    std::thread::id thread;
    std::chrono::nanoseconds deadline;
    const std::function<bool()>* ready;
    const std::function<void()>* wake;  ///< a loop's own wake-up (waitOn); null in waitFor
  };
  /// Registers `waiter` until destroyed.
  class Waiting;

  /// Under the lock: when every thread that takes part waits and no condition of theirs
  /// holds, moves time to the earliest end of their waits.
  void moveIfAllWait();
  /// Under the lock, after time moved: wakes the waits that have ended.
  void wakeEnded();

  std::atomic<std::chrono::nanoseconds> now_{std::chrono::nanoseconds{0}};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::chrono::milliseconds> waitBounds_;
  std::vector<const Waiter*> waiters_;
  int unbound_ = 0;                         ///< threads counted but not started yet
  std::map<std::thread::id, int> members_;  ///< threads that take part, with their shares
};

}  // namespace vantix::test
