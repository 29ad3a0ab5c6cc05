// SPDX-License-Identifier: MIT
// Diagnostic lines kept for tests to read (and echoed to standard error when asked).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ports/debug_output.h"

namespace vantix::test {

class RecordingDebugOutput final : public DebugOutput {
 public:
  void write(std::string_view line) override;
  std::vector<std::string> lines() const;
  /// How many lines equal `line`.
  int count(std::string_view line) const;
  bool contains(std::string_view line) const { return count(line) > 0; }
  void clear();
  void setEcho(bool echo);
  /// Called with each line as it is written (on the writing thread, without the lock held).
  void setWatcher(std::function<void(std::string_view)> watcher);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool echo_ = false;
  std::function<void(std::string_view)> watcher_;
};

}  // namespace vantix::test
