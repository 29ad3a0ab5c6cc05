// SPDX-License-Identifier: MIT
// Firmware versions as people read them: a number in hundredths and a beta, shown as
// "1.12 beta2". The one place versions are formatted and compared; each protocol family says
// how its device and its images store them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ports/ui_language.h"
#include "session/image_selection.h"

namespace vantix {

struct FirmwareVersion {
  std::uint32_t number = 0;  ///< in hundredths
  std::uint32_t beta = 0;    ///< 0 for a release
  std::string text() const;
};
/// -1, 0 or 1. A release ranks above every beta of its number.
int compareVersions(const FirmwareVersion& a, const FirmwareVersion& b);

/// A version word (the number in the low half, the beta in the high half) stored with `coding`;
/// nothing for the words that mean no version (not learnt, or none stored on the device).
std::optional<FirmwareVersion> versionFromWord(std::uint32_t word, NumberCoding coding);

/// The front ends' own lines under an image's confirmation, each ending in a line break: the
/// device's version where the family's confirmation shows none (`promptShowsDevice` false),
/// and whether the image is older than it, the same, or the device's version is unknown.
/// Empty for an image newer than the device's firmware.
std::string confirmationNote(UiLanguage& language, bool promptShowsDevice,
                             const FirmwareVersion& image,
                             const std::optional<FirmwareVersion>& device);

}  // namespace vantix
