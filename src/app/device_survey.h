// SPDX-License-Identifier: MIT
// The device survey: every connected device the updater serves, what it is, and the firmware
// version and readiness the dialog's probe learns from it, one device at a time. For lists
// and for choosing a device before an update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/ports.h"
#include "session/unit_facts.h"

namespace vantix {

struct SurveyedDevice {
  HidInterfaceInfo interface;
  /// What the device is, as a stable word: "packet_boot_loader", "jl_controller",
  /// "jl_boot_loader", "rom_controller", "rom_controller_with_loader", "receiver",
  /// "handover_controller".
  std::string_view kind;
  /// The protocol family the device speaks ("rom", "jl", "receiver", "packet", "handover").
  std::string_view protocol;
  /// The layout the device told, for a family whose devices come in more than one.
  std::optional<std::string> layout;
  /// The firmware version as shown to users ("1.12", "1.12 beta2"), when the probe learnt one.
  std::optional<std::string> version;
  /// The version word as the device reported it (low half the version, high half the beta).
  std::optional<std::uint32_t> versionWord;
  /// The window would offer the update now.
  bool ready = false;
  /// The device told the version word of erased memory: its firmware is not whole, as an
  /// update cut off (the cable pulled, the program ended) leaves it in its boot loader or
  /// update mode. It has no version then (`version` is empty).
  bool interrupted = false;
  /// False for a device that was not asked: one the user may not open, or one whose probe
  /// would make it restart in its boot loader.
  bool probed = false;
  /// What its probe taught, as the families judge a unit (only when `probed`).
  UnitFacts unit;
};

/// The kind word of a vendor and product the updater serves; empty for any other.
std::string_view deviceKind(std::uint16_t vendorId, std::uint16_t productId);

/// Describes every served device on `machine`'s bus, in enumeration order. Each is probed on a
/// session of its own with a front end that shows nothing (`machine.frontEnd` is not used),
/// so the probe's waits are bounded as the dialog's are.
std::vector<SurveyedDevice> surveyDevices(const Ports& machine);

}  // namespace vantix
