// SPDX-License-Identifier: MIT
// Diagnostic lines kept for tests to read (and echoed to standard error when asked).
#pragma once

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

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool echo_ = false;
};

}  // namespace vantix::test
