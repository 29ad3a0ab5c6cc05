// SPDX-License-Identifier: MIT
#include "support/recording_debug.h"

#include <algorithm>
#include <cstdio>

namespace vantix::test {

// Keeps every written line in order under one mutex, which the readers and setters here also take,
// then hands the line to the watcher on the writing thread.
void RecordingDebugOutput::write(std::string_view line) {
  std::function<void(std::string_view)> watcher;
  {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    if (echo_) {
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    // Copied so that it can run after the unlock: the mutex is not recursive, and a watcher
    // calling lines() or count() under it would deadlock.
    watcher = watcher_;
  }
  if (watcher) {
    watcher(line);
  }
}

void RecordingDebugOutput::setWatcher(std::function<void(std::string_view)> watcher) {
  std::lock_guard lock(mutex_);
  watcher_ = std::move(watcher);
}

std::vector<std::string> RecordingDebugOutput::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int RecordingDebugOutput::count(std::string_view line) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
}

void RecordingDebugOutput::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void RecordingDebugOutput::setEcho(bool echo) {
  std::lock_guard lock(mutex_);
  echo_ = echo;
}

}  // namespace vantix::test
