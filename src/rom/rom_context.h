// SPDX-License-Identifier: MIT
// What the ROM-command update keeps in a session: the header of its selection.
#pragma once

#include <array>
#include <cstdint>

#include "session/update_session.h"

namespace vantix {

struct RomContext {
  std::array<std::uint8_t, 64> romHeader{};
};

inline RomContext& romContext(UpdateSession& session) {
  return session.family<RomContext>();
}

}  // namespace vantix
