// SPDX-License-Identifier: MIT
// The five family words a device's vendor and product select. Discovery lists each served
// device with its own words (a plain value); the link keeps those of the device it holds as
// atomic words, which the update running on the link reads on its own thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantix {

using Word = std::atomic<std::uint32_t>;

/// Each word 0 or 1; none set is the default family.
struct FamilyWords {
  std::uint32_t fam3208 = 0;
  std::uint32_t fam3209 = 0;
  std::uint32_t fam2007 = 0;
  std::uint32_t fam320A = 0;
  std::uint32_t fam3109 = 0;
};

/// The words of the device the link holds. Discovery clears all five whenever the link takes a
/// device and sets those its vendor and product select.
struct FamilyFlags {
  Word fam3208{0};
  Word fam3209{0};
  Word fam2007{0};
  Word fam320A{0};
  Word fam3109{0};
  /// Vendor (high half) and product (low half) of the device the link took last.
  Word acceptedIds{0};
};

}  // namespace vantix
