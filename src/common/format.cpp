// SPDX-License-Identifier: MIT
#include "common/format.h"

#include <cstdarg>
#include <cstdio>

namespace vantix {
namespace {

// Formats in two passes, one to measure and one to write, for both formatText() and debugLine().
// Measuring uses a copy because vsnprintf consumes its argument list. A formatting error and an
// empty result both return an empty string.
std::string formatArgs(const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) {
    return {};
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

std::string formatText(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = formatArgs(format, args);
  va_end(args);
  return text;
}

void debugLine(DebugOutput& out, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = formatArgs(format, args);
  va_end(args);
  out.write(text);
}

}  // namespace vantix
