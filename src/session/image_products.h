// SPDX-License-Identifier: MIT
// The products images of the 28-byte header are built for: the code an image names its product
// by, which is also the word a jl device answers the state query with for that product (a
// receiver restarts as one of these).
#pragma once

#include <array>
#include <cstdint>

namespace vantix {

/// The codes of the jl kinds 1, 2 and 3, in that order.
inline constexpr std::array<std::uint16_t, 3> kJlProductCodes{0x3013, 0x3012, 0x6008};

/// Whether `pid` (an image header's) names a jl product.
constexpr bool isJlProductCode(std::uint32_t pid) {
  for (const std::uint16_t code : kJlProductCodes) {
    if (pid == code) {
      return true;
    }
  }
  return false;
}

/// The product code an image must carry for the jl kind (1 to 3) a device reported; 0 while
/// the kind is not known.
constexpr std::uint32_t jlProductCode(std::uint32_t targetKind) {
  return targetKind >= 1 && targetKind <= 3 ? kJlProductCodes[targetKind - 1] : 0;
}

}  // namespace vantix
