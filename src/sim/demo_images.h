// SPDX-License-Identifier: MIT
// Sample firmware images for the demo: one that the emulated device of a model takes, so a
// full update can be tried without a controller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantix::sim {

/// The image file for emulated model `model` (empty for an unknown model).
std::vector<std::uint8_t> demoImageFor(const std::string& model);

}  // namespace vantix::sim
