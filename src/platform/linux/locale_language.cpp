// SPDX-License-Identifier: MIT
#include "platform/linux/locale_language.h"

#include <array>
#include <cstdlib>
#include <string>

namespace vantix {
namespace {

struct LocaleId {
  std::string_view name;  // language, or language_TERRITORY
  UiLanguageId id;
};

// Territory-specific entries come first; a bare language matches any territory after them.
constexpr std::array<LocaleId, 7> kLocaleIds{{
    {"zh_CN", UiLanguageId::ChinesePrc},
    {"zh_SG", UiLanguageId::ChineseOther},
    {"zh_TW", UiLanguageId::ChineseOther},
    {"zh_HK", UiLanguageId::ChineseOther},
    {"zh_MO", UiLanguageId::ChineseOther},
    {"zh", UiLanguageId::ChinesePrc},
    {"en", UiLanguageId::English},
}};

}  // namespace

UiLanguageId languageIdFromLocale(std::string_view locale) {
  // Drop ".encoding" and "@modifier": "zh_CN.GB18030@stroke" is zh_CN.
  const std::size_t end = locale.find_first_of(".@");
  const std::string_view name = locale.substr(0, end);
  const std::string_view language = name.substr(0, name.find('_'));
  for (const LocaleId& entry : kLocaleIds) {
    if (entry.name == name) {
      return entry.id;
    }
  }
  for (const LocaleId& entry : kLocaleIds) {
    if (entry.name == language) {
      return entry.id;
    }
  }
  // "C", "POSIX" and the empty locale speak English; any other language is another.
  if (language.empty() || language == "C" || language == "POSIX") {
    return UiLanguageId::English;
  }
  return UiLanguageId::Other;
}

UiLanguageId LocaleUiLanguage::userDefaultUiLanguage() {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
      continue;
    }
    std::string_view locale(value);
    return languageIdFromLocale(locale.substr(0, locale.find(':')));
  }
  return UiLanguageId::English;
}

}  // namespace vantix
