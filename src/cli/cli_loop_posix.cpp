#include "cli/cli_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vantix::cli {

CliLoop::CliLoop() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CliLoop::~CliLoop() {
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
  }
}

void CliLoop::post(std::function<void()> task) {
  tasks_.push(std::move(task));
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void CliLoop::watch(int fd, std::function<void()> onReadable) {
  watchedFd_ = fd;
  onReadable_ = std::move(onReadable);
}

void CliLoop::runPending() {
  tasks_.runAll();
}

bool CliLoop::runUntil(const std::function<bool()>& done,
                       std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    runPending();
    if (done()) {
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {watchedFd_, POLLIN, 0}};
    const nfds_t count = watchedFd_ >= 0 ? 2 : 1;
    const int ready =
        ::poll(fds, count, static_cast<int>(std::min<long long>(wait.count(), 60000)));
    if (ready <= 0) {
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t value = 0;
      [[maybe_unused]] const auto got = ::read(wakeFd_, &value, sizeof value);
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0 && onReadable_) {
      onReadable_();
    }
  }
}

}  // namespace vantix::cli
