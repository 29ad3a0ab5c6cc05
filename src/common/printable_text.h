// SPDX-License-Identifier: MIT
// Texts from outside the program (file names, device paths) as every writer of the program's
// output may hold them: valid UTF-8 as it stands, any other byte spelt out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantix {

/// The length of the UTF-8 character that starts at `text[at]`; 0 when none starts there (a
/// stray continuation byte, an overlong form, a surrogate, a code point past U+10FFFF, a
/// character cut short).
std::size_t utf8CharLength(std::string_view text, std::size_t at);

/// Whether `text` is UTF-8 throughout.
bool isUtf8(std::string_view text);

/// `text` with every byte that is not part of a UTF-8 character written as "\xNN" (upper-case
/// hexadecimal); a text that is valid UTF-8 comes back unchanged.
std::string printableText(std::string_view text);

}  // namespace vantix
