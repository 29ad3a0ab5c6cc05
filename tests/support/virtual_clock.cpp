// SPDX-License-Identifier: MIT
#include "support/virtual_clock.h"

namespace vantix::test {

void VirtualClock::sleepFor(std::chrono::milliseconds duration) {
  {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    now_ = now_.load() + duration;
  }
  changed_.notify_all();
}

void VirtualClock::advance(std::chrono::nanoseconds duration) {
  {
    std::lock_guard lock(mutex_);
    now_ = now_.load() + duration;
  }
  changed_.notify_all();
}

bool VirtualClock::waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  waitBounds_.push_back(timeout);
  const auto deadline = now_.load() + timeout;
  while (!ready()) {
    if (now_.load() >= deadline) {
      return false;
    }
    // Time moves only when other threads wait. A test whose threads all stand still would
    // otherwise hang; after a long real pause without change, give up the wait.
    if (changed_.wait_for(lock, std::chrono::seconds(20)) == std::cv_status::timeout) {
      return ready();
    }
  }
  return true;
}

void VirtualClock::notify() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

std::vector<std::chrono::milliseconds> VirtualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

std::vector<std::chrono::milliseconds> VirtualClock::waitBounds() const {
  std::lock_guard lock(mutex_);
  return waitBounds_;
}

}  // namespace vantix::test
