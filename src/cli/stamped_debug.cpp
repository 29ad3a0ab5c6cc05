// SPDX-License-Identifier: MIT
#include "cli/stamped_debug.h"

#include <string>

#include "common/format.h"

namespace vantix::cli {

// Splits each text into lines and passes those that are not blank to the inner output, stamped
// with the time since construction. start_ is read through now_, so now_ must stay declared before
// it.
StampedDebugOutput::StampedDebugOutput(DebugOutput& inner,
                                       std::function<std::chrono::nanoseconds()> now)
    : inner_(inner), now_(std::move(now)), start_(now_()) {}

void StampedDebugOutput::write(std::string_view text) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now_() - start_);
  // One stamp serves all lines of a call; 1234 ms becomes "[   1.234] ".
  const std::string stamp =
      formatText("[%4lld.%03lld] ", static_cast<long long>(since.count() / 1000),
                 static_cast<long long>(since.count() % 1000));
  while (!text.empty()) {
    // "\r\n" counts as two ends, and the empty piece between them is dropped below as blank.
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (line.find_first_not_of(" \t") != std::string_view::npos) {
      inner_.write(stamp + std::string(line) + "\n");
    }
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
}

}  // namespace vantix::cli
