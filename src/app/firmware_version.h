// SPDX-License-Identifier: MIT
// Firmware versions as the confirmation shows them: the device's (from the probe) and an
// image's (from its headers), for the protocol family the device belongs to. The front ends
// compare them and keep them in the update history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "jl/image_header.h"
#include "ports/ui_language.h"
#include "rom/rom_image.h"

namespace vantix {

struct UpdateState;

/// The protocol families as the front ends tell them apart.
enum class DeviceKind { Rom, Jl, Receiver, Packet };
DeviceKind deviceKindOf(const UpdateState& state);

struct FirmwareVersion {
  std::uint32_t number = 0;  ///< in hundredths
  std::uint32_t beta = 0;    ///< 0 for a release
  std::string text() const;
};
/// -1, 0 or 1. A release ranks above every beta of its number.
int compareVersions(const FirmwareVersion& a, const FirmwareVersion& b);

/// An image's version, from its headers, as the confirmation shows it for a device of `kind`.
FirmwareVersion imageVersionOf(const jl_firmware_header& jl, const RomHeader& rom, DeviceKind kind);
/// The device's version as the confirmation shows it; nothing when none was learnt.
std::optional<FirmwareVersion> deviceVersion(const UpdateState& state, DeviceKind kind);

/// The front ends' own lines under an image's confirmation, each ending in a line break: the
/// device's version where the confirmation of its family shows none (a jl controller's), and
/// whether the image is older than it, the same, or the device's version is unknown. Empty
/// for an image newer than the device's firmware.
std::string confirmationNote(UiLanguage& language, DeviceKind kind, const FirmwareVersion& image,
                             const std::optional<FirmwareVersion>& device);

}  // namespace vantix
