// SPDX-License-Identifier: MIT
#include "session/firmware_version.h"

#include "common/format.h"
#include "session/texts.h"
#include "session/update_state.h"

namespace vantix {

// Number 112 with beta 2 gives "1.12 beta2"; with beta 0 it gives "1.12".
std::string FirmwareVersion::text() const {
  const std::string shown =
      formatText("%.02f", static_cast<double>(static_cast<float>(number) / 100.0f));
  return beta != 0 ? shown + formatText(" beta%u", beta) : shown;
}

// The number decides first, and betas count only between equal numbers: 112 beta 1 is below 112
// beta 2, and both are below plain 112.
int compareVersions(const FirmwareVersion& a, const FirmwareVersion& b) {
  if (a.number != b.number) {
    return a.number < b.number ? -1 : 1;
  }
  if (a.beta == b.beta) {
    return 0;
  }
  // Equal betas have returned already, so exactly one side can be 0 here, and that release wins.
  if (a.beta == 0 || b.beta == 0) {
    return a.beta == 0 ? 1 : -1;
  }
  return a.beta < b.beta ? -1 : 1;
}

// The special words are tested before the split, because their halves would otherwise be decoded
// as a version.
std::optional<FirmwareVersion> versionFromWord(std::uint32_t word, NumberCoding coding) {
  if (word == kVersionUnknown || word == kVersionNone) {
    return std::nullopt;
  }
  return FirmwareVersion{codeNumber(static_cast<std::uint16_t>(word), coding),
                         codeNumber(static_cast<std::uint16_t>(word >> 16), coding)};
}

std::string confirmationNote(UiLanguage& language, bool promptShowsDevice,
                             const FirmwareVersion& image,
                             const std::optional<FirmwareVersion>& device) {
  if (!device) {
    return unknownDeviceVersionNoteText(language) + "\n";
  }
  std::string note =
      promptShowsDevice ? std::string() : deviceVersionNoteText(language, device->text()) + "\n";
  const int order = compareVersions(image, *device);
  if (order < 0) {
    note += olderImageNoteText(language) + "\n";
  } else if (order == 0) {
    note += sameVersionNoteText(language) + "\n";
  }
  return note;
}

}  // namespace vantix
