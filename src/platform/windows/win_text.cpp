// SPDX-License-Identifier: MIT
#include "platform/windows/win_text.h"

#include <windows.h>

#include <climits>

namespace vantix::win {

// Both conversions call the Windows converter twice, first without a buffer to get the length,
// then to fill a string of that size; a failed count gives an empty string.
std::wstring widen(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) {
    // The converter takes an int length and fails on zero, so neither case reaches the cast.
    return {};
  }
  const int length = static_cast<int>(text.size());
  const int count = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
  if (count > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), count);
  }
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) {
    return {};
  }
  const int length = static_cast<int>(text.size());
  // The explicit length keeps a terminator out of the count: U+20AC alone gives 3.
  const int count =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(count > 0 ? count : 0), '\0');
  if (count > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), count, nullptr, nullptr);
  }
  return utf8;
}

}  // namespace vantix::win
