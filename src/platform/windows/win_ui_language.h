// SPDX-License-Identifier: MIT
// The user's UI language on Windows: the system's own answer, as the language id the text
// table chooses by (2052 for simplified Chinese as used in the People's Republic of China).
#pragma once

#include "ports/ui_language.h"

namespace vantix {

/// GetUserDefaultUILanguage, afresh at every call. The locale variables of a Unix shell
/// (LANG and the like), which Windows does not set, play no part.
/// The language of a Windows language id: 2052 (zh-CN) Chinese of the PRC, another Chinese id
/// other Chinese, an English id English, anything else Other.
UiLanguageId uiLanguageFromLangId(std::uint16_t langId);

class WindowsUiLanguage final : public UiLanguage {
 public:
  UiLanguageId userDefaultUiLanguage() override;
};

}  // namespace vantix
