// SPDX-License-Identifier: MIT
// What the packet protocol keeps in a session: the device's identity and the image header of
// its selection.
#pragma once

#include <array>
#include <cstdint>

#include "session/update_session.h"

namespace vantix {

struct PacketContext {
  std::uint16_t identityCode = 0;               ///< from the identity frame
  std::uint8_t identitySubCode = 0;             ///< from the identity frame
  std::uint8_t firmwareType = 0;                ///< from the identity frame
  bool startRequestSent = false;                ///< the worker's run has sent its start
  std::array<std::uint8_t, 28> packetHeader{};  ///< header copy of the packet selection
};

inline PacketContext& packetContext(UpdateSession& session) {
  return session.family<PacketContext>();
}

}  // namespace vantix
