// SPDX-License-Identifier: MIT
// The ROM-command update of the 3209 and 320A families.
#pragma once

#include "session/image_selection.h"

namespace vantix {

/// The worker: 1 when the run ended with RomFinish written, 0 otherwise.
int runRomUpdate(UpdateSession& session);

/// The ROM variant of the image selection: the worker's own file object, the 64-byte header
/// kept in the session's ROM context, digit-coded numbers.
SelectionParams romSelection(UpdateSession& session, ImageFile& workerFile);

}  // namespace vantix
