// SPDX-License-Identifier: MIT
// The update worker of the 3208 family: the jl procedure, the boot path and the normal path,
// with resumption after the device re-enumerates.
#pragma once

#include "session/image_selection.h"

namespace vantix {

/// The worker; its result becomes the thread's exit code, which nothing reads.
int runJlUpdate(UpdateSession& session);

/// The jl variant of the image selection: the shared image file, a prompt with the image's
/// version only.
SelectionParams jlSelection(UpdateSession& session);

}  // namespace vantix
