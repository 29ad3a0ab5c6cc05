// SPDX-License-Identifier: MIT
// What the packet protocol keeps in a session: the device's identity and the image header of
// its selection.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "session/update_session.h"

namespace vantix {

/// What the person confirmed in the running update: the image, for this unit while it told
/// this identity and version.
struct PacketConfirmation {
  std::string unitPath;  ///< the interface the worker's link held
  std::uint16_t identityCode = 0;
  std::uint8_t identitySubCode = 0;
  std::uint8_t firmwareType = 0;
  std::uint32_t deviceVersion = 0;        ///< as the confirmation showed it
  std::string imagePath;                  ///< the confirmed image
  std::array<std::uint8_t, 28> header{};  ///< its header, as the start request announced it
};

struct PacketContext {
  std::uint16_t identityCode = 0;               ///< from the identity frame
  std::uint8_t identitySubCode = 0;             ///< from the identity frame
  std::uint8_t firmwareType = 0;                ///< from the identity frame
  bool startRequestSent = false;                ///< the worker's run has sent its start
  std::array<std::uint8_t, 28> packetHeader{};  ///< header copy of the packet selection
  /// The run's confirmation, once the person has confirmed an image; none at a run's start.
  std::optional<PacketConfirmation> confirmed;
};

inline PacketContext& packetContext(UpdateSession& session) {
  return session.family<PacketContext>();
}

}  // namespace vantix
