// SPDX-License-Identifier: MIT
#include "session/texts.h"

#include <array>

namespace vantix {
namespace {

// Supplies the user-visible texts in simplified Chinese or English. LoadText takes an indexed text
// from a constant table, while the functions after it carry their own pair of texts or use the
// header's constants. No choice of language is kept between calls, so a text already handed out
// stays in the language it was made in.
struct TextEntry {
  const char* chinese;
  const char* english;
};

// The user texts by index, in simplified Chinese and in English.
constexpr std::array<TextEntry, kTextCount> kTexts{{
    /*  0 */ {"搜索", "Search"},
    /*  1 */ {"更新", "Update"},
    /*  2 */ {"正在更新固件,是否立即停止？", "The new firmware is updating,and it is turned off"},
    /*  3 */ {"文件类型中显示的内容", "File type"},
    /*  4 */ {"升级成功。", "Firmware upgraded!"},
    /*  5 */ {"升级新固件", "New firmware"},
    /*  6 */ {"Vantix Update v2.12", "Vantix Update v2.12"},
    /*  7 */ {"固件更新失败", "Firmware update failure"},
    /*  8 */ {"正在搜索蓝牙设备", "Searching for Bluetooth devices"},
    /*  9 */ {"警告", "warning"},
    /* 10 */ {"打开蓝牙设备错误", "Open bluetooth error"},
    /* 11 */
    {"固件更新失败,请将手柄工作在 BOOT 模式",
     "Firmware update failure, please handle work in BOOT mode"},
    /* 12 */ {"USB 升级", "USB Update"},
    /* 13 */
    {"请升级到最新版本",
     "1. Press and hold L1+R1+START to power on            controller,LED on the top will blink in "
     "red.\r\n\r\n2. Connect to PC via USB cable.\r\n\r\n3. Click \"USB Update\" button and select "
     "firmware     file."},
    /* 14 */
    {"1. 插入接收器 \r\n\r\n3. 点击 USB 升级按钮，选择固件文件升级。",
     "1. Plug the receiver in.\r\n\r\n2. Click the USB update button, then choose the file to "
     "upgrade."},
    /* 15 */ {"当前版本为", "and current is"},
    /* 16 */
    {"* If anything wrong. Hold START 8 seconds can reset controller. You can try to update "
     "firmware again",
     "* If anything wrong. Hold START 8 seconds can reset controller. You can try to update "
     "firmware again"},
}};

}  // namespace

std::string loadText(UiLanguage& language, int index) {
  if (index < 0 || index >= static_cast<int>(kTextCount)) {
    return {};
  }
  const TextEntry& entry = kTexts[static_cast<std::size_t>(index)];
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc ? entry.chinese
                                                                      : entry.english;
}

std::string receiverNoticeText(UiLanguage& language) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc ? kReceiverNoticeTemplate
                                                                      : kReceiverNoticeEnglish;
}

std::string silentDeviceHintText(UiLanguage& language) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc
             ? "设备没有响应。请拔下设备后重新插入，升级会在设备回来后继续。"
             : "The device does not answer. Unplug it and plug it in again: the update goes on "
               "when it is back.";
}

std::string silentTransferHintText(UiLanguage& language) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc
             ? "设备没有响应。如果它一直没有响应，请拔下设备后重新插入，然后重新开始升级。"
             : "The device does not answer. If it stays silent, unplug it, plug it in again "
               "and start the update again.";
}

std::string olderImageNoteText(UiLanguage& language) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc
             ? "注意：此映像比设备的固件旧。"
             : "Note: this image is older than the device's firmware.";
}

std::string sameVersionNoteText(UiLanguage& language) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc
             ? "注意：此映像是设备已有的版本。"
             : "Note: this image is the version the device has already.";
}

std::string unknownDeviceVersionNoteText(UiLanguage& language) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc
             ? "注意：设备的版本未知。"
             : "Note: the device's version is unknown.";
}

std::string invalidImageText(UiLanguage& language) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc ? "固件文件无效！"
                                                                      : "Invalid firmware file!";
}

std::string imageTooLargeText(UiLanguage& language) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc
             ? "固件文件太大，设备容纳不下。未向设备发送任何内容。"
             : "The firmware file is larger than the device can hold. Nothing was sent to the "
               "device.";
}

std::string errorCaptionText(UiLanguage& language) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc ? "错误" : "Error";
}

std::string allFilesText(UiLanguage& language) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc ? "所有文件" : "All files";
}

std::string deviceVersionNoteText(UiLanguage& language, const std::string& version) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc
             ? "设备的固件版本为 " + version + "。"
             : "The device's firmware is " + version + ".";
}

}  // namespace vantix
