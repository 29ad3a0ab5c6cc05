// SPDX-License-Identifier: MIT
// The user's default user-interface language, as a language id.
#pragma once

#include <cstdint>

namespace vantix {

inline constexpr std::uint16_t kLangChinesePrc = 2052;       // 0x0804
inline constexpr std::uint16_t kLangEnglishUs = 1033;        // 0x0409
inline constexpr std::uint16_t kLangChineseTaiwan = 1028;    // 0x0404
inline constexpr std::uint16_t kLangChineseHongKong = 3076;  // 0x0C04

class UiLanguage {
 public:
  virtual ~UiLanguage() = default;
  /// Asked afresh at every use, from any thread.
  virtual std::uint16_t userDefaultUiLanguage() = 0;
};

}  // namespace vantix
