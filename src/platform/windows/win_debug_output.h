// SPDX-License-Identifier: MIT
// Diagnostic lines on Windows: to the debugger's output channel (OutputDebugStringW, what a
// debugger or a log viewer shows) and, when asked, to standard error too.
#pragma once

#include <cstdio>

#include "platform/portable/stderr_debug_output.h"
#include "ports/debug_output.h"

namespace vantix {

class WindowsDebugOutput final : public DebugOutput {
 public:
  /// `toStderr`: also write each line to standard error (the command line's --verbose).
  explicit WindowsDebugOutput(bool toStderr, std::FILE* stream = stderr)
      : stderr_(stream, toStderr) {}

  /// Each line goes to the debugger in UTF-16, whole, and to standard error as it is.
  void write(std::string_view line) override;

 private:
  StderrDebugOutput stderr_;
};

}  // namespace vantix
