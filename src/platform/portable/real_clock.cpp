#include "platform/portable/real_clock.h"

#include <thread>

namespace vantix {

std::chrono::nanoseconds RealClock::now() const {
  return std::chrono::steady_clock::now().time_since_epoch();
}

void RealClock::sleepFor(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

bool RealClock::waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, ready);
}

void RealClock::notify() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

}  // namespace vantix
