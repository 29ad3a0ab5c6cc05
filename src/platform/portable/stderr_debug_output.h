// SPDX-License-Identifier: MIT
// Diagnostic lines on the standard error stream (or another stream), for front ends that show
// them; a front end that does not leaves them off.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>

#include "ports/debug_output.h"

namespace vantix {

class StderrDebugOutput final : public DebugOutput {
 public:
  explicit StderrDebugOutput(std::FILE* stream = stderr, bool enabled = true)
      : stream_(stream), enabled_(enabled) {}

  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

  /// Writes the line whole (lines of several threads never mix) and flushes it.
  void write(std::string_view line) override;

 private:
  std::FILE* stream_;
  std::atomic<bool> enabled_;
  std::mutex mutex_;
};

}  // namespace vantix
