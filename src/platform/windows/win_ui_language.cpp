// SPDX-License-Identifier: MIT
#include "platform/windows/win_ui_language.h"

#include <windows.h>

namespace vantix {

// Sorts a language id into four cases, testing the exact PRC id first, because 0x0804 masked is
// 0x04 and would otherwise come out as ChineseOther.
UiLanguageId uiLanguageFromLangId(std::uint16_t langId) {
  constexpr std::uint16_t kChinesePrc = 0x0804;
  constexpr std::uint16_t kPrimaryChinese = 0x04;
  constexpr std::uint16_t kPrimaryEnglish = 0x09;
  if (langId == kChinesePrc) {
    return UiLanguageId::ChinesePrc;
  }
  // Masking drops the sublanguage bits: 0x0404 becomes 0x04, 0x0809 becomes 0x09.
  switch (langId & 0x3FF) {  // the primary language
    case kPrimaryChinese:
      return UiLanguageId::ChineseOther;
    case kPrimaryEnglish:
      return UiLanguageId::English;
    default:
      return UiLanguageId::Other;
  }
}

UiLanguageId WindowsUiLanguage::userDefaultUiLanguage() {
  return uiLanguageFromLangId(::GetUserDefaultUILanguage());
}

}  // namespace vantix
