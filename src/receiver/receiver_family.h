// SPDX-License-Identifier: MIT
// The receiver family: 2.4 GHz receivers that take a start request, then restart as a jl
// device that receives the image the start request announced.
#pragma once

#include "session/protocol_family.h"

namespace vantix {

const ProtocolFamily& receiverFamily();

}  // namespace vantix
