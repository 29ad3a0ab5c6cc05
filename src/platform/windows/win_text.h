// SPDX-License-Identifier: MIT
// UTF-8 inside the updater, UTF-16 at the Windows calls.
#pragma once

#include <string>
#include <string_view>

namespace vantix::win {

/// UTF-16 text of UTF-8 `text`; invalid bytes become U+FFFD.
std::wstring widen(std::string_view text);
/// UTF-8 text of UTF-16 `text`; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

}  // namespace vantix::win
