// SPDX-License-Identifier: MIT
#include "platform/linux/locale_language.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantix {
namespace {

TEST(LocaleLanguageTest, LocaleNamesMapToLanguageIds) {
  const struct {
    const char* locale;
    std::uint16_t id;
  } cases[] = {
      {"zh_CN.UTF-8", 2052},
      {"zh_CN", 2052},
      {"zh_CN.GB18030@stroke", 2052},
      {"zh_TW.UTF-8", 1028},
      {"zh_HK.Big5", 3076},
      {"zh_SG", 4100},
      {"en_US.UTF-8", 1033},
      {"en_GB.UTF-8", 1033},
      {"C", 1033},
      {"POSIX", 1033},
      {"C.UTF-8", 1033},
      {"de_DE.UTF-8", 1031},
      {"ja_JP", 1041},
      {"fr_CA", 3084},
      {"xx_YY", 1033},
      {"", 1033},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(languageIdFromLocale(c.locale), c.id) << c.locale;
  }
}

TEST(LocaleLanguageTest, FirstSetVariableDecidesAndIsReadAtEachCall) {
  LocaleUiLanguage language;
  ::setenv("LANGUAGE", "", 1);
  ::setenv("LC_ALL", "", 1);
  ::setenv("LC_MESSAGES", "zh_TW.UTF-8", 1);
  ::setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_EQ(language.userDefaultUiLanguage(), 1028);
  ::unsetenv("LC_MESSAGES");
  EXPECT_EQ(language.userDefaultUiLanguage(), 2052);
  ::setenv("LANGUAGE", "en_US:zh_CN", 1);
  EXPECT_EQ(language.userDefaultUiLanguage(), 1033);
  ::unsetenv("LANGUAGE");
  ::unsetenv("LC_ALL");
  ::unsetenv("LANG");
  EXPECT_EQ(language.userDefaultUiLanguage(), 1033);
}

}  // namespace
}  // namespace vantix
