// SPDX-License-Identifier: MIT
// The emulated devices by name, as the command line's --emulate and the window's demo offer
// them: each with the identity it plugs in under and a way to read back what it was sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/device_model.h"

namespace vantix::sim {

struct EmulatedDevice {
  std::string name;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::shared_ptr<DeviceModel> model;
  /// What the device holds of the image it was sent, from where the image's payload starts
  /// (the whole emulated memory from there), so a check can compare it with the image.
  std::function<std::vector<std::uint8_t>()> received;
  /// How often the device was told to begin taking an image: the most erase commands of one
  /// block (jl; halved for ROM, whose transfer erases one block twice) or of one range (boot
  /// loader), start requests (packet).
  std::function<std::size_t()> transferStarts;
};

/// rom, rom-0183, packet, jl, jl-boot, jl-normal, receiver, handover.
const std::vector<std::string>& emulatedModelNames();

/// A fresh device of model `name`; nothing for an unknown name.
std::optional<EmulatedDevice> makeEmulatedDevice(const std::string& name);

}  // namespace vantix::sim
