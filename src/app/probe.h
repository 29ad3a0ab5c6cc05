// SPDX-License-Identifier: MIT
// The probe: asks a freshly found device for its version and readiness with the query of its
// family, on the dialog thread.
#pragma once

namespace vantix {

class UpdateSession;

void probeDevice(UpdateSession& session);

}  // namespace vantix
