// SPDX-License-Identifier: MIT
// The wait on Linux: poll() on an eventfd that wake() writes and the watched descriptor.
#include "platform/loop_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vantix::platform {

LoopWait::LoopWait() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LoopWait::~LoopWait() {
  if (wake_ >= 0) {
    ::close(static_cast<int>(wake_));
  }
}

void LoopWait::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(static_cast<int>(wake_), &one, sizeof one);
}

bool LoopWait::wait(Waitable watched, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{static_cast<int>(wake_), POLLIN, 0}, {static_cast<int>(watched), POLLIN, 0}};
  const nfds_t count = watched >= 0 ? 2 : 1;
  if (::poll(fds, count, static_cast<int>(timeout.count())) <= 0) {
    return false;
  }
  if ((fds[0].revents & POLLIN) != 0) {
    std::uint64_t value = 0;
    [[maybe_unused]] const auto got = ::read(static_cast<int>(wake_), &value, sizeof value);
  }
  return count == 2 && (fds[1].revents & POLLIN) != 0;
}

}  // namespace vantix::platform
