// SPDX-License-Identifier: MIT
// The catalogue of emulated devices, as the command line's --emulate and the window's demo
// offer them: one table with each model's name, the identity it plugs in under, a fresh device
// with a way to read back what it was sent, the sample image it takes whole (with what it holds
// after it) and the image the demo offers.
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

/// One image that a model's device takes whole, with what the device holds after a good update,
/// so tests and checks can compare the device's memory with the image.
struct SampleImage {
  std::vector<std::uint8_t> file;      ///< the image file as the user picks it
  std::vector<std::uint8_t> onDevice;  ///< what the model's read-back gives after the update
};

/// One row of the catalogue.
struct EmulatedModel {
  const char* name;
  std::uint16_t productId;  ///< under the maker's vendor id
  /// A fresh device (the row's name and ids filled in by makeEmulatedDevice).
  EmulatedDevice (*make)();
  /// The image it takes whole, of `version` (as its family's images store it).
  SampleImage (*sample)(std::uint16_t version);
  /// The image the demo and `sample-image` offer: an upgrade the device takes.
  std::vector<std::uint8_t> (*demo)();
  /// The sample's version: newer than the fresh device's.
  std::uint16_t sampleVersion;
  /// An older version than the fresh device's that the device still takes (above a version
  /// floor).
  std::uint16_t olderVersion;
};

/// The version word every fresh emulated device tells (1.10 digit-coded for the ROM devices,
/// 2.72 for the others), as its family's images store it.
inline constexpr std::uint16_t kEmulatedUnitVersion = 0x0110;

/// Which sample: newer than the fresh device's firmware, the same version, or older.
enum class SampleAge { Newer, Same, Older };

/// The catalogue, in the order the models are offered: rom, rom-0183, packet, jl, jl-boot,
/// jl-normal, receiver, handover.
const std::vector<EmulatedModel>& emulatedModels();
/// The models' names, in the catalogue's order.
const std::vector<std::string>& emulatedModelNames();

/// A fresh device of model `name`; nothing for an unknown name.
std::optional<EmulatedDevice> makeEmulatedDevice(const std::string& name);
/// The sample image of model `name`; empty for an unknown name.
SampleImage sampleImageFor(const std::string& name, SampleAge age = SampleAge::Newer);
/// The demo image of model `name`; empty for an unknown name.
std::vector<std::uint8_t> demoImageFor(const std::string& name);

}  // namespace vantix::sim
