// SPDX-License-Identifier: MIT
// printf-style formatting into a std::string. The updater's diagnostic lines and prompts are
// given as C formats ("m_DevicePath:%s\n", "%s %.02f beta%d\n"); this keeps them exact.
#pragma once

#include <string>

#include "ports/debug_output.h"

namespace vantix {

[[gnu::format(printf, 1, 2)]] std::string formatText(const char* format, ...);

/// Formats one diagnostic line and writes it to `out`.
[[gnu::format(printf, 2, 3)]] void debugLine(DebugOutput& out, const char* format, ...);

}  // namespace vantix
