// SPDX-License-Identifier: MIT
#include "session/texts.h"

#include <gtest/gtest.h>

#include "support/fixed_language.h"

namespace vantix {
namespace {

TEST(TextsTest, LanguageChoosesTheColumn) {
  test::FixedUiLanguage language;
  const struct {
    UiLanguageId id;
    const char* upgraded;
  } cases[] = {
      {UiLanguageId::ChinesePrc, "升级成功。"},
      {UiLanguageId::English, "Firmware upgraded!"},
      {UiLanguageId::ChineseOther, "Firmware upgraded!"},
      {UiLanguageId::Other, "Firmware upgraded!"},
  };
  for (const auto& c : cases) {
    language.set(c.id);
    EXPECT_EQ(loadText(language, kTextUpgraded), c.upgraded) << static_cast<int>(c.id);
    EXPECT_EQ(loadText(language, kTextTitle), "Vantix Update v2.12") << static_cast<int>(c.id);
  }
}

TEST(TextsTest, LanguageIsDecidedAtEachRequest) {
  test::FixedUiLanguage language(UiLanguageId::English);
  const std::string before = loadText(language, kTextUsbUpdate);
  language.set(UiLanguageId::ChinesePrc);
  EXPECT_EQ(before, "USB Update");
  EXPECT_EQ(loadText(language, kTextUsbUpdate), "USB 升级");
  EXPECT_EQ(receiverNoticeText(language), "仅支持星枢 PC 版接收器");
  language.set(UiLanguageId::English);
  EXPECT_EQ(receiverNoticeText(language), "For the receiver of the Corvale 2.4g Controller only.");
  EXPECT_EQ(silentDeviceHintText(language).rfind("The device does not answer.", 0), 0u);
  language.set(UiLanguageId::ChinesePrc);
  EXPECT_EQ(silentDeviceHintText(language),
            "设备没有响应。请拔下设备后重新插入，升级会在设备回来后继续。");
}

TEST(TextsTest, TextsKeepTheirExactForm) {
  test::FixedUiLanguage english(UiLanguageId::English);
  test::FixedUiLanguage chinese(UiLanguageId::ChinesePrc);
  const std::string instructions = loadText(english, kTextLatestVersion);
  EXPECT_NE(instructions.find("power on" + std::string(12, ' ') + "controller,"),
            std::string::npos);
  EXPECT_NE(instructions.find("firmware" + std::string(5, ' ') + "file."), std::string::npos);
  EXPECT_NE(instructions.find("Click \"USB Update\" button"), std::string::npos);
  EXPECT_EQ(loadText(chinese, kTextLatestVersion), "请升级到最新版本");
  // The Chinese receiver instructions number their steps 1 and 3.
  EXPECT_EQ(loadText(chinese, kTextInstructions),
            "1. 插入接收器 \r\n\r\n3. 点击 USB 升级按钮，选择固件文件升级。");
  EXPECT_EQ(loadText(english, kTextInstructions),
            "1. Plug the receiver in.\r\n\r\n2. Click the USB update button, then choose the file "
            "to upgrade.");
  EXPECT_EQ(loadText(chinese, kTextResetHint), loadText(english, kTextResetHint));
  EXPECT_EQ(loadText(chinese, kTextStopQuestion), "正在更新固件,是否立即停止？");
  EXPECT_EQ(loadText(english, kTextBootModeFailure),
            "Firmware update failure, please handle work in BOOT mode");
}

TEST(TextsTest, IndexOutsideTheTableGivesAnEmptyText) {
  test::FixedUiLanguage language;
  EXPECT_EQ(loadText(language, -1), "");
  EXPECT_EQ(loadText(language, 17), "");
  for (int i = 0; i < 17; ++i) {
    EXPECT_FALSE(loadText(language, i).empty()) << i;
  }
}

}  // namespace
}  // namespace vantix
