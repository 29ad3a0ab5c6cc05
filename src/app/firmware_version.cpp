// SPDX-License-Identifier: MIT
#include "app/firmware_version.h"

#include "common/format.h"
#include "session/image_selection.h"
#include "session/texts.h"
#include "session/update_state.h"

namespace vantix {

// Turns the family flags and version words of the update state and the image headers into versions
// that can be compared and shown. The device kind decides how a word is read, so the image and the
// device must be read with the same kind before they are compared. The first flag found set gives
// the kind, and Packet stands when none is.
DeviceKind deviceKindOf(const UpdateState& state) {
  if (state.fam3208 != 0) {
    return DeviceKind::Jl;
  }
  if (state.fam3209 != 0 || state.fam320A != 0) {
    return DeviceKind::Rom;
  }
  if (state.fam3109 != 0) {
    return DeviceKind::Receiver;
  }
  return DeviceKind::Packet;
}

std::string FirmwareVersion::text() const {
  // Number 112 with beta 2 gives "1.12 beta2".
  const std::string shown =
      formatText("%.02f", static_cast<double>(static_cast<float>(number) / 100.0f));
  return beta != 0 ? shown + formatText(" beta%u", beta) : shown;
}

int compareVersions(const FirmwareVersion& a, const FirmwareVersion& b) {
  if (a.number != b.number) {
    return a.number < b.number ? -1 : 1;
  }
  if (a.beta == b.beta) {
    return 0;
  }
  // The betas differ here, so at most one is 0, and that one is the release: 1.12 ranks above 1.12
  // beta2.
  if (a.beta == 0 || b.beta == 0) {
    return a.beta == 0 ? 1 : -1;
  }
  return a.beta < b.beta ? -1 : 1;
}

FirmwareVersion imageVersionOf(const jl_firmware_header& jl, const RomHeader& rom,
                               DeviceKind kind) {
  if (kind == DeviceKind::Rom) {
    return {codeNumber(rom.version, NumberCoding::DigitCoded),
            codeNumber(rom.beta, NumberCoding::DigitCoded)};
  }
  return {jl.version, jl.beta};
}

std::optional<FirmwareVersion> deviceVersion(const UpdateState& state, DeviceKind kind) {
  const std::uint32_t word = state.deviceVersion;
  // These two values stand for no version and must be caught before the word is split into halves.
  if (word == kVersionUnknown || word == kVersionNone) {
    return std::nullopt;
  }
  const auto low = static_cast<std::uint16_t>(word);
  const auto high = static_cast<std::uint16_t>(word >> 16);
  switch (kind) {
    case DeviceKind::Rom:
      return FirmwareVersion{codeNumber(low, NumberCoding::DigitCoded),
                             codeNumber(high, NumberCoding::DigitCoded)};
    case DeviceKind::Receiver:
      // A receiver's beta comes from gamepadType; the high half of its word is not used.
      return FirmwareVersion{low, static_cast<std::uint16_t>(state.gamepadType.load())};
    case DeviceKind::Jl:
    case DeviceKind::Packet:
      break;
  }
  // Taken as plain binary: 0x00020070 gives number 112 and beta 2.
  return FirmwareVersion{low, high};
}

std::string confirmationNote(UiLanguage& language, DeviceKind kind, const FirmwareVersion& image,
                             const std::optional<FirmwareVersion>& device) {
  if (!device) {
    return UnknownDeviceVersionNoteText(language) + "\n";
  }
  // The jl controller's question names the image's version alone.
  std::string note = kind == DeviceKind::Jl ? DeviceVersionNoteText(language, device->text()) + "\n"
                                            : std::string();
  const int order = compareVersions(image, *device);
  if (order < 0) {
    note += OlderImageNoteText(language) + "\n";
  } else if (order == 0) {
    note += SameVersionNoteText(language) + "\n";
  }
  return note;
}

}  // namespace vantix
