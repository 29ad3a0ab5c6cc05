// SPDX-License-Identifier: MIT
// The receiver's update start: select and confirm the image, leave it open for the jl update
// that follows, and send the start request.
#pragma once

#include "session/image_selection.h"

namespace vantix {

/// The worker: 1 when the start request was written, 0 otherwise.
int runReceiverStart(UpdateSession& session);

/// The receiver variant of the image selection: the shared image file, left open for the jl
/// update that follows; the device's beta from its gamepad type.
SelectionParams receiverSelection(UpdateSession& session);

}  // namespace vantix
