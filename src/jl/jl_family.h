// SPDX-License-Identifier: MIT
// The jl family: controllers updated with jl commands (CRC-16/MODBUS checked), through their
// boot loader or their normal firmware, which restart on the way and are followed back.
#pragma once

#include "session/protocol_family.h"

namespace vantix {

const ProtocolFamily& jlFamily();

}  // namespace vantix
