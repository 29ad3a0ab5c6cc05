// SPDX-License-Identifier: MIT
// The user texts: 17 entries in simplified Chinese and English, asked for by index. The
// language is decided afresh at every request from the user's UI language: Chinese (PRC)
// gives Chinese, every other language English.
#pragma once

#include <cstddef>
#include <string>

#include "ports/ui_language.h"

namespace vantix {

inline constexpr std::size_t kTextCount = 17;

/// Indexes of the texts the updater shows.
enum TextIndex : int {
  kTextSearch = 0,
  kTextUpdate = 1,
  kTextStopQuestion = 2,   ///< the close check's question
  kTextFileType = 3,       ///< description in the file dialog's filter
  kTextUpgraded = 4,       ///< done label and success messages
  kTextNewFirmware = 5,    ///< precedes the image version in a prompt
  kTextTitle = 6,          ///< window title and message box caption
  kTextUpdateFailure = 7,  ///< a failed packet transfer
  kTextSearchingBluetooth = 8,
  kTextWarning = 9,  ///< caption of the close check's question
  kTextOpenBluetoothError = 10,
  kTextBootModeFailure = 11,  ///< a packet device in the wrong firmware
  kTextUsbUpdate = 12,        ///< the update button
  kTextLatestVersion = 13,
  kTextInstructions = 14,  ///< instructions label; notice for a device without version
  kTextCurrentIs = 15,     ///< precedes the device version in a prompt
  kTextResetHint = 16,
};

/// The text of `index` in the current UI language; empty for an index outside 0..16.
std::string loadText(UiLanguage& language, int index);

/// The receiver notice's template text, kept for Chinese (PRC).
inline constexpr const char* kReceiverNoticeTemplate = "仅支持星枢 PC 版接收器";
/// The receiver notice for every other language.
inline constexpr const char* kReceiverNoticeEnglish =
    "For the receiver of the Corvale 2.4g Controller only.";

/// The receiver notice in the current UI language.
std::string receiverNoticeText(UiLanguage& language);

/// Shown when an image is built for another jl product than the device's. It exists in Chinese
/// only and is shown so whatever the interface language.
inline constexpr const char* kWrongProductImageText = "文件选择错误，请重试";

/// What to do when an update waits for its device, which is still connected but no longer
/// answers: the update goes on once the device has been plugged out and in again.
std::string silentDeviceHintText(UiLanguage& language);

/// What to do when a packet transfer's device, still connected, has long stopped asking for
/// the image: this transfer cannot be taken up again, so the user starts it afresh once the
/// device has been plugged out and in.
std::string silentTransferHintText(UiLanguage& language);

/// The line under an image's confirmation that tells how its version stands to the device's.
std::string olderImageNoteText(UiLanguage& language);
std::string sameVersionNoteText(UiLanguage& language);
std::string unknownDeviceVersionNoteText(UiLanguage& language);
/// The front ends' refusal of a chosen file before the question: one the device's family cannot
/// use, and one that holds more than the device can take; the caption of both.
std::string invalidImageText(UiLanguage& language);
std::string imageTooLargeText(UiLanguage& language);
std::string errorCaptionText(UiLanguage& language);
/// The file dialog's filter for every file, beside the images'.
std::string allFilesText(UiLanguage& language);

/// The device's version, for a confirmation that shows only the image's; `version` as shown.
std::string deviceVersionNoteText(UiLanguage& language, const std::string& version);

}  // namespace vantix
