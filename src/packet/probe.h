// SPDX-License-Identifier: MIT
// The probe: asks a freshly found device for its version and readiness with the query of its
// family, on the dialog thread.
#pragma once

namespace vantix {

class CUpdateDlg;

void ProbeDevice(CUpdateDlg& dlg);

}  // namespace vantix
