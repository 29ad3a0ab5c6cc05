// SPDX-License-Identifier: MIT
// What the jl protocol keeps in a session: where the device keeps its application and version,
// and the version word it reported last.
#pragma once

#include <array>
#include <cstdint>

#include "session/update_session.h"

namespace vantix {

/// Where a jl device keeps its application and its version word.
struct JlAddressSet {
  std::uint32_t writeBase = 0x08014000;
  std::uint32_t versionAddress = 0x08014034;
};

struct JlContext {
  JlAddressSet addresses;                       ///< learnt by the identity exchange
  std::uint32_t jlDeviceVersion = 0;            ///< the version word the device reported last
  std::array<std::uint8_t, 4096> headBuffer{};  ///< the first 4 KiB for the head check
};

inline JlContext& jlContext(UpdateSession& session) {
  return session.family<JlContext>();
}

}  // namespace vantix
