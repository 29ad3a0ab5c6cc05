// SPDX-License-Identifier: MIT
#include "platform/linux/locale_language.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantix {
namespace {

// The language part decides first, then the region. A codeset or modifier changes nothing, so
// zh_CN.GB18030@stroke maps like zh_CN. Plain zh counts as ChinesePrc, while zh with TW, HK or SG
// gives ChineseOther. C, POSIX and the empty name give English rather than Other.
TEST(LocaleLanguageTest, LocaleNamesMapToLanguageIds) {
  const struct {
    const char* locale;
    UiLanguageId id;
  } cases[] = {
      {"zh_CN.UTF-8", UiLanguageId::ChinesePrc},
      {"zh_CN", UiLanguageId::ChinesePrc},
      {"zh_CN.GB18030@stroke", UiLanguageId::ChinesePrc},
      {"zh", UiLanguageId::ChinesePrc},
      {"zh_TW.UTF-8", UiLanguageId::ChineseOther},
      {"zh_HK.Big5", UiLanguageId::ChineseOther},
      {"zh_SG", UiLanguageId::ChineseOther},
      {"en_US.UTF-8", UiLanguageId::English},
      {"en_GB.UTF-8", UiLanguageId::English},
      {"C", UiLanguageId::English},
      {"POSIX", UiLanguageId::English},
      {"C.UTF-8", UiLanguageId::English},
      {"", UiLanguageId::English},
      {"de_DE.UTF-8", UiLanguageId::Other},
      {"ja_JP", UiLanguageId::Other},
      {"xx_YY", UiLanguageId::Other},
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
  // LANGUAGE and LC_ALL are set but empty, which counts as unset, so LC_MESSAGES decides ahead of
  // LANG.
  EXPECT_EQ(language.userDefaultUiLanguage(), UiLanguageId::ChineseOther);
  ::unsetenv("LC_MESSAGES");
  EXPECT_EQ(language.userDefaultUiLanguage(), UiLanguageId::ChinesePrc);
  ::setenv("LANGUAGE", "en_US:zh_CN", 1);
  // LANGUAGE outranks LANG, and the first entry of its colon-separated list decides.
  EXPECT_EQ(language.userDefaultUiLanguage(), UiLanguageId::English);
  ::unsetenv("LANGUAGE");
  ::unsetenv("LC_ALL");
  ::unsetenv("LANG");
  // LC_MESSAGES was removed earlier, so none of the four is set here.
  EXPECT_EQ(language.userDefaultUiLanguage(), UiLanguageId::English);
}

}  // namespace
}  // namespace vantix
