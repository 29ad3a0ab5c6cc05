// SPDX-License-Identifier: MIT
// The machine's monotonic clock.
#pragma once

#include <condition_variable>
#include <mutex>

#include "ports/clock.h"

namespace vantix {

class RealClock final : public Clock {
 public:
  /// The timer slack (Linux) of a thread that has paused through this clock: how far past
  /// its end the system may let a pause run.
  static constexpr unsigned long kTimerSlackNs = 1000;

  std::chrono::nanoseconds now() const override;
  void sleepFor(std::chrono::milliseconds duration) override;
  bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) override;
  void notify() override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace vantix
