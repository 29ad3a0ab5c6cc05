// SPDX-License-Identifier: MIT
// The loop's wait on Linux: poll() on an eventfd that post() writes and the watched descriptor.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "cli/cli_loop.h"

namespace vantix::cli {

CliLoop::CliLoop() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CliLoop::~CliLoop() {
  if (wake_ >= 0) {
    ::close(wake_);
  }
}

void CliLoop::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
}

bool CliLoop::waitForWork(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{wake_, POLLIN, 0}, {watched_, POLLIN, 0}};
  const nfds_t count = watched_ >= 0 ? 2 : 1;
  if (::poll(fds, count, static_cast<int>(timeout.count())) <= 0) {
    return false;
  }
  if ((fds[0].revents & POLLIN) != 0) {
    std::uint64_t value = 0;
    [[maybe_unused]] const auto got = ::read(wake_, &value, sizeof value);
  }
  return count == 2 && (fds[1].revents & POLLIN) != 0;
}

}  // namespace vantix::cli
