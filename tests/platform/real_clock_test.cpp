// SPDX-License-Identifier: MIT
#include "platform/portable/real_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace vantix {
namespace {

#ifdef __linux__
long timerSlack() {
  return prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
}

// A pause may run past its end by the thread's timer slack; the default 50 us would stretch
// each 1 ms pause of a ROM update by 5 %.
TEST(RealClockTest, APausingThreadKeepsItsPausesShort) {
  RealClock clock;
  long before = 0;
  long after = 0;
  long other = 0;
  std::thread pausing([&] {
    before = timerSlack();
    clock.sleepFor(std::chrono::milliseconds(0));
    after = timerSlack();
  });
  pausing.join();
  std::thread idle([&] { other = timerSlack(); });
  idle.join();

  EXPECT_EQ(after, static_cast<long>(RealClock::kTimerSlackNs));
  EXPECT_EQ(other, before) << "only a thread that pauses changes its slack";
}
#endif

}  // namespace
}  // namespace vantix
