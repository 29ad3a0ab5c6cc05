// SPDX-License-Identifier: MIT
// The packet family: boot loaders that speak framed packets, ask for the image block by block
// and say when they are done. Devices no other family claims are asked this way.
#pragma once

#include "session/protocol_family.h"

namespace vantix {

const ProtocolFamily& packetFamily();

}  // namespace vantix
