// SPDX-License-Identifier: MIT
#include "sim/demo_images.h"

#include "common/bytes.h"
#include "sim/image_builder.h"
#include "sim/rom_image_builder.h"

namespace vantix::sim {
namespace {

enum class AppVersion {
  None,     ///< the payload is a pattern throughout
  Kept,     ///< the application holds the image's version word
  Written,  ///< left erased: the update writes the version word there
};

std::vector<std::uint8_t> headerImage(std::uint16_t version, std::uint16_t beta, std::size_t length,
                                      AppVersion appVersion = AppVersion::None) {
  JlImageRecipe recipe;
  recipe.version = version;
  recipe.beta = beta;
  recipe.eraseAddress = 0x08014000;
  recipe.payload = patternPayload(length, 7);
  if (appVersion == AppVersion::Kept) {
    recipe = keepingItsVersion(recipe);
  } else if (appVersion == AppVersion::Written) {
    writeLe32(recipe.payload, kJlAppVersionOffset, 0xFFFFFFFF);
  }
  return buildJlImage(recipe);
}

}  // namespace

std::vector<std::uint8_t> demoImageFor(const std::string& model) {
  if (model == "rom") {
    RomImageRecipe recipe = RomImageRecipe::forLayout(8, 40);
    recipe.version = 0x0112;
    return buildRomImage(recipe);
  }
  if (model == "rom-0183") {
    RomImageRecipe recipe = RomImageRecipe::forLayout(16, 16);
    recipe.version = 0x0112;
    return buildRomImage(recipe);
  }
  if (model == "packet" || model == "handover") {
    // 3.00: an upgrade over the device's 2.72, and above its version floor.
    return headerImage(300, 0, 16 * 1024);
  }
  if (model == "jl" || model == "receiver") {
    return headerImage(0x0112, 0, 24 * 1024, AppVersion::Kept);
  }
  if (model == "jl-boot") {
    return headerImage(0x0112, 2, 24 * 1024, AppVersion::Kept);
  }
  if (model == "jl-normal") {
    return headerImage(0x0112, 2, 24 * 1024, AppVersion::Written);
  }
  return {};
}

}  // namespace vantix::sim
