// SPDX-License-Identifier: MIT
// The diagnostic lines of --verbose as a person reads them: each line of its own, with the
// time since the run started on the monotonic clock in front ("[   1.234] "), and no empty
// lines.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "ports/debug_output.h"

namespace vantix::cli {

class StampedDebugOutput final : public DebugOutput {
 public:
  /// Writes to `inner`; `now` gives the monotonic time (the machine's clock).
  StampedDebugOutput(DebugOutput& inner, std::function<std::chrono::nanoseconds()> now);

  void write(std::string_view text) override;

 private:
  DebugOutput& inner_;
  std::function<std::chrono::nanoseconds()> now_;
  std::chrono::nanoseconds start_;
};

}  // namespace vantix::cli
