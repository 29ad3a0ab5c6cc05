// SPDX-License-Identifier: MIT
// One image per emulated model that its device takes whole, with what the device holds after
// a good update, so tests and checks can compare the device's memory with the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantix::sim {

struct SampleImage {
  std::vector<std::uint8_t> file;      ///< the image file as the user picks it
  std::vector<std::uint8_t> onDevice;  ///< what the model's read-back gives after the update
};

/// The sample image of emulated model `model` (see emulatedModelNames()); empty for another.
SampleImage sampleImageFor(const std::string& model);

}  // namespace vantix::sim
