// SPDX-License-Identifier: MIT
// The ROM-command family: controllers that identify themselves with their layout variant and
// are written block by block with erase, write and checksum commands.
#pragma once

#include "session/protocol_family.h"

namespace vantix {

const ProtocolFamily& romFamily();

}  // namespace vantix
