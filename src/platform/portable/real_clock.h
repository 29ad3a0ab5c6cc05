// The machine's monotonic clock.
#pragma once

#include <condition_variable>
#include <mutex>

#include "ports/clock.h"

namespace vantix {

class RealClock final : public Clock {
 public:
  std::chrono::nanoseconds now() const override;
  void sleepFor(std::chrono::milliseconds duration) override;
  bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) override;
  void notify() override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace vantix
