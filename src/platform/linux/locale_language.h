// SPDX-License-Identifier: MIT
// The user's UI language on Linux: from the locale the user runs under.
#pragma once

#include <cstdint>
#include <string_view>

#include "ports/ui_language.h"

namespace vantix {

/// The language id of a locale name such as "zh_CN.UTF-8", "en_GB" or "C": zh_CN (any
/// encoding or modifier) 2052, zh_TW 1028, zh_HK 3076, English, C and POSIX 1033, other
/// languages their usual id, and 1033 for what is not known.
std::uint16_t languageIdFromLocale(std::string_view locale);

/// Reads the first of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG that is set
/// and not empty, afresh at every call.
class LocaleUiLanguage final : public UiLanguage {
 public:
  std::uint16_t userDefaultUiLanguage() override;
};

}  // namespace vantix
