// SPDX-License-Identifier: MIT
// The user's UI language on Linux: from the locale the user runs under.
#pragma once

#include <cstdint>
#include <string_view>

#include "ports/ui_language.h"

namespace vantix {

/// The language of a locale name such as "zh_CN.UTF-8", "en_GB" or "C": zh_CN and bare zh
/// (any encoding or modifier) Chinese of the PRC, zh of another territory other Chinese,
/// English, C, POSIX and the empty name English, any other language Other.
UiLanguageId languageIdFromLocale(std::string_view locale);

/// Reads the first of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG that is set
/// and not empty, afresh at every call.
class LocaleUiLanguage final : public UiLanguage {
 public:
  UiLanguageId userDefaultUiLanguage() override;
};

}  // namespace vantix
