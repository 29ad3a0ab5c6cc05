// SPDX-License-Identifier: MIT
// The five family flags discovery sets from the vendor and product of the device it accepts.
// They are atomic words: the dialog thread and a worker both read them.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantix {

using Word = std::atomic<std::uint32_t>;

/// Each flag 0 or 1. Discovery clears all five whenever it accepts a device and sets those its
/// vendor and product select; no flag set is the default family.
struct FamilyFlags {
  Word fam3208{0};
  Word fam3209{0};
  Word fam2007{0};
  Word fam320A{0};
  Word fam3109{0};
  /// Vendor (high half) and product (low half) of the device discovery accepted last.
  Word acceptedIds{0};
};

}  // namespace vantix
