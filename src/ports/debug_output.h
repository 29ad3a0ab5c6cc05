// SPDX-License-Identifier: MIT
// Diagnostic lines: one line per call, each ending in "\n" as the caller formats it.
#pragma once

#include <string_view>

namespace vantix {

class DebugOutput {
 public:
  virtual ~DebugOutput() = default;
  /// Called from any thread.
  virtual void write(std::string_view line) = 0;
};

}  // namespace vantix
