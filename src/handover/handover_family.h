// SPDX-License-Identifier: MIT
// The boot-loader hand-over: a controller that restarts in a packet boot loader when asked for
// its indexed strings. Its probe makes the hand-over and identifies the boot loader; from then
// on the device is the packet family's.
#pragma once

#include "session/protocol_family.h"

namespace vantix {

const ProtocolFamily& handoverFamily();

}  // namespace vantix
