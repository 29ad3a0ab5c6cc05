// SPDX-License-Identifier: MIT
// What the ROM-command update keeps in a session: the header of its selection and its command
// buffer.
#pragma once

#include <array>
#include <cstdint>

#include "session/update_session.h"

namespace vantix {

struct RomContext {
  std::array<std::uint8_t, 64> romHeader{};
  /// The command payload; it keeps its bytes from one command (and one run) to the next.
  std::array<std::uint8_t, 64> romCommand{};
};

inline RomContext& romContext(UpdateSession& session) {
  return session.family<RomContext>();
}

}  // namespace vantix
