// SPDX-License-Identifier: MIT
// A clock whose time moves only when the updater waits: a pause or a read time-out adds its
// length at once, so an emulated run takes no real time while the order and length of every
// wait stay visible to tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ports/clock.h"

namespace vantix::test {

class VirtualClock final : public Clock {
 public:
  std::chrono::nanoseconds now() const override { return now_.load(); }
  /// Moves time forward by `duration` and records the pause.
  void sleepFor(std::chrono::milliseconds duration) override;
  /// Blocks until `ready()` holds or time (moved by other threads' waits) passes the deadline.
  bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) override;
  void notify() override;

  /// Moves time forward without counting it as a pause.
  void advance(std::chrono::nanoseconds duration);
  /// Every pause taken with sleepFor, in order.
  std::vector<std::chrono::milliseconds> sleeps() const;
  /// The bound of every waitFor, in order.
  std::vector<std::chrono::milliseconds> waitBounds() const;

 private:
  std::atomic<std::chrono::nanoseconds> now_{std::chrono::nanoseconds{0}};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::chrono::milliseconds> waitBounds_;
};

}  // namespace vantix::test
