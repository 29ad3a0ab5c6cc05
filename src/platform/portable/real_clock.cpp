// SPDX-License-Identifier: MIT
#include "platform/portable/real_clock.h"

#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace vantix {
namespace {

/// The protocols' pauses are short (1 ms before each checksum reply of a ROM update, one per
/// block), and Linux lets a sleep run up to the thread's timer slack past its end, 50 us by
/// default: 5 % on every such pause. A thread that pauses through this clock asks for 1 us.
void keepPausesShort() {
#ifdef __linux__
  thread_local bool done = false;
  if (!done) {
    done = true;
    prctl(PR_SET_TIMERSLACK, RealClock::kTimerSlackNs, 0, 0, 0);
  }
#endif
}

}  // namespace

std::chrono::nanoseconds RealClock::now() const {
  return std::chrono::steady_clock::now().time_since_epoch();
}

void RealClock::sleepFor(std::chrono::milliseconds duration) {
  keepPausesShort();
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
