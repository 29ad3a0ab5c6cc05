// SPDX-License-Identifier: MIT
#include "platform/windows/win_debug_output.h"

#include <windows.h>

#include "platform/windows/win_text.h"

namespace vantix {

// Sends the line to the debugger as wide text, then to the stderr_ member, which drops it when
// disabled.
void WindowsDebugOutput::write(std::string_view line) {
  ::OutputDebugStringW(win::widen(line).c_str());
  stderr_.write(line);
}

}  // namespace vantix
