// SPDX-License-Identifier: MIT
#include "platform/linux/locale_language.h"

#include <array>
#include <cstdlib>
#include <string>

namespace vantix {
namespace {

struct LocaleId {
  std::string_view name;  // language, or language_TERRITORY
  std::uint16_t id;
};

// Territory-specific entries come first; a bare language matches any territory after them.
constexpr std::array<LocaleId, 40> kLocaleIds{{
    {"zh_CN", kLangChinesePrc},
    {"zh_SG", 4100},
    {"zh_TW", kLangChineseTaiwan},
    {"zh_HK", kLangChineseHongKong},
    {"zh_MO", 5124},
    {"zh", kLangChinesePrc},
    {"pt_BR", 1046},
    {"pt_PT", 2070},
    {"es_MX", 2058},
    {"fr_CA", 3084},
    {"de_AT", 3079},
    {"de_CH", 2055},
    {"en", kLangEnglishUs},
    {"de", 1031},
    {"fr", 1036},
    {"es", 3082},
    {"it", 1040},
    {"ja", 1041},
    {"ko", 1042},
    {"ru", 1049},
    {"pt", 2070},
    {"nl", 1043},
    {"pl", 1045},
    {"sv", 1053},
    {"da", 1030},
    {"fi", 1035},
    {"nb", 1044},
    {"no", 1044},
    {"cs", 1029},
    {"hu", 1038},
    {"tr", 1055},
    {"el", 1032},
    {"he", 1037},
    {"ar", 1025},
    {"th", 1054},
    {"vi", 1066},
    {"uk", 1058},
    {"id", 1057},
    {"ro", 1048},
    {"sk", 1051},
}};

}  // namespace

std::uint16_t languageIdFromLocale(std::string_view locale) {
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
  return kLangEnglishUs;
}

std::uint16_t LocaleUiLanguage::userDefaultUiLanguage() {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
      continue;
    }
    std::string_view locale(value);
    return languageIdFromLocale(locale.substr(0, locale.find(':')));
  }
  return kLangEnglishUs;
}

}  // namespace vantix
