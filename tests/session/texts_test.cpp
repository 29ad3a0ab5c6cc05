// SPDX-License-Identifier: MIT
#include "session/texts.h"

#include <gtest/gtest.h>

#include "sim/fixed_language.h"

namespace vantix {
namespace {

TEST(TextsTest, LanguageChoosesTheColumn) {
  sim::FixedUiLanguage language;
  const struct {
    std::uint16_t id;
    const char* upgraded;
  } cases[] = {
      {kLangChinesePrc, "升级成功。"},
      {kLangEnglishUs, "Firmware upgraded!"},
      {kLangChineseTaiwan, "Firmware upgraded!"},
      {kLangChineseHongKong, "Firmware upgraded!"},
      {1031, "Firmware upgraded!"},
  };
  for (const auto& c : cases) {
    language.set(c.id);
    EXPECT_EQ(LoadText(language, kTextUpgraded), c.upgraded) << c.id;
    EXPECT_EQ(LoadText(language, kTextTitle), "Vantix Update v2.12") << c.id;
  }
}

TEST(TextsTest, LanguageIsDecidedAtEachRequest) {
  sim::FixedUiLanguage language(kLangEnglishUs);
  const std::string before = LoadText(language, kTextUsbUpdate);
  language.set(kLangChinesePrc);
  EXPECT_EQ(before, "USB Update");
  EXPECT_EQ(LoadText(language, kTextUsbUpdate), "USB 升级");
  EXPECT_EQ(ReceiverNoticeText(language), "仅支持星枢 PC 版接收器");
  language.set(kLangEnglishUs);
  EXPECT_EQ(ReceiverNoticeText(language), "For the receiver of the Corvale 2.4g Controller only.");
}

TEST(TextsTest, TextsKeepTheirExactForm) {
  sim::FixedUiLanguage english(kLangEnglishUs);
  sim::FixedUiLanguage chinese(kLangChinesePrc);
  const std::string instructions = LoadText(english, kTextLatestVersion);
  EXPECT_NE(instructions.find("power on" + std::string(12, ' ') + "controller,"),
            std::string::npos);
  EXPECT_NE(instructions.find("firmware" + std::string(5, ' ') + "file."), std::string::npos);
  EXPECT_NE(instructions.find("Click \"USB Update\" button"), std::string::npos);
  EXPECT_EQ(LoadText(chinese, kTextLatestVersion), "请升级到最新版本");
  // The Chinese receiver instructions number their steps 1 and 3.
  EXPECT_EQ(LoadText(chinese, kTextInstructions),
            "1. 插入接收器 \r\n\r\n3. 点击 USB 升级按钮，选择固件文件升级。");
  EXPECT_EQ(LoadText(english, kTextInstructions),
            "1. Plug the receiver in.\r\n\r\n2. Click the USB update button, then choose the file "
            "to upgrade.");
  EXPECT_EQ(LoadText(chinese, kTextResetHint), LoadText(english, kTextResetHint));
  EXPECT_EQ(LoadText(chinese, kTextStopQuestion), "正在更新固件,是否立即停止？");
  EXPECT_EQ(LoadText(english, kTextBootModeFailure),
            "Firmware update failure, please handle work in BOOT mode");
}

TEST(TextsTest, IndexOutsideTheTableGivesAnEmptyText) {
  sim::FixedUiLanguage language;
  EXPECT_EQ(LoadText(language, -1), "");
  EXPECT_EQ(LoadText(language, 17), "");
  for (int i = 0; i < 17; ++i) {
    EXPECT_FALSE(LoadText(language, i).empty()) << i;
  }
}

}  // namespace
}  // namespace vantix
