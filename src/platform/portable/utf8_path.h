// SPDX-License-Identifier: MIT
// File names inside the updater are UTF-8 strings on every platform. These turn them into the
// platform's paths and back: on Windows a narrow string would be read in the ANSI code page,
// so a folder named in Chinese could not be reached through it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantix {

inline std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace vantix
