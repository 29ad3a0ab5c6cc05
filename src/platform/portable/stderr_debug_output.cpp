// SPDX-License-Identifier: MIT
#include "platform/portable/stderr_debug_output.h"

namespace vantix {

// Writes the line under the lock and flushes it, adding no newline; without a stream or while
// disabled it does nothing.
void StderrDebugOutput::write(std::string_view line) {
  if (!enabled_ || stream_ == nullptr) {
    return;
  }
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

}  // namespace vantix
