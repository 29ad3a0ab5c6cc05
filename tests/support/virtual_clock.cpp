// SPDX-License-Identifier: MIT
#include "support/virtual_clock.h"

#include <algorithm>

namespace vantix::test {
namespace {

/// Time moves only when threads wait. A test whose threads all stand still (one that takes no
/// part waiting on one that does nothing) would otherwise hang; after a long real pause
/// without change, give up the wait.
constexpr auto kRealPatience = std::chrono::seconds(20);

}  // namespace

class VirtualClock::Waiting {
 public:
  Waiting(VirtualClock& clock, const Waiter& waiter) : clock_(clock), waiter_(waiter) {
    clock_.waiters_.push_back(&waiter_);
  }
  ~Waiting() { std::erase(clock_.waiters_, &waiter_); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  VirtualClock& clock_;
  const Waiter& waiter_;
};

void VirtualClock::sleepFor(std::chrono::milliseconds duration) {
  {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    now_ = now_.load() + duration;
    wakeEnded();
  }
  changed_.notify_all();
}

void VirtualClock::advance(std::chrono::nanoseconds duration) {
  {
    std::lock_guard lock(mutex_);
    now_ = now_.load() + duration;
    wakeEnded();
  }
  changed_.notify_all();
}

bool VirtualClock::waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  waitBounds_.push_back(timeout);
  const Waiter waiter{std::this_thread::get_id(), now_.load() + timeout, &ready, nullptr};
  const Waiting waiting(*this, waiter);
  while (!ready()) {
    if (now_.load() >= waiter.deadline) {
      return false;
    }
    moveIfAllWait();
    if (now_.load() >= waiter.deadline) {
      continue;
    }
    if (changed_.wait_for(lock, kRealPatience) == std::cv_status::timeout) {
      return ready();
    }
  }
  return true;
}

void VirtualClock::waitOn(const OwnWait& wait, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const Waiter waiter{std::this_thread::get_id(), now_.load() + timeout, &wait.woken, &wait.wake};
  const Waiting waiting(*this, waiter);
  moveIfAllWait();
  if (wait.woken() || now_.load() >= waiter.deadline) {
    return;
  }
  lock.unlock();
  // A move of time past the deadline from here on wakes the sleep (wakeEnded), as the loop's
  // own wake-ups do; one given before the sleep ends it at once.
  wait.sleep(kRealPatience);
  lock.lock();
}

void VirtualClock::notify() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

void VirtualClock::addThread() {
  std::lock_guard lock(mutex_);
  ++unbound_;
}

void VirtualClock::bindThread() {
  std::lock_guard lock(mutex_);
  --unbound_;
  ++members_[std::this_thread::get_id()];
}

void VirtualClock::removeThread(bool bound) {
  {
    std::lock_guard lock(mutex_);
    if (!bound) {
      --unbound_;
    } else if (const auto member = members_.find(std::this_thread::get_id());
               member != members_.end() && --member->second == 0) {
      members_.erase(member);
    }
    moveIfAllWait();
  }
  changed_.notify_all();
}

void VirtualClock::moveIfAllWait() {
  if (unbound_ > 0 || members_.empty()) {
    return;
  }
  std::chrono::nanoseconds earliest = std::chrono::nanoseconds::max();
  for (const auto& member : members_) {
    const auto thread = member.first;
    const auto found = std::find_if(waiters_.begin(), waiters_.end(),
                                    [&](const Waiter* w) { return w->thread == thread; });
    if (found == waiters_.end() || (*(*found)->ready)()) {
      return;  // it runs, or is about to
    }
    earliest = std::min(earliest, (*found)->deadline);
  }
  if (earliest <= now_.load()) {
    return;  // a wait has ended already: its thread runs on
  }
  now_ = earliest;
  wakeEnded();
  changed_.notify_all();
}

void VirtualClock::wakeEnded() {
  for (const Waiter* waiter : waiters_) {
    if (waiter->wake != nullptr && waiter->deadline <= now_.load()) {
      (*waiter->wake)();
    }
  }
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
