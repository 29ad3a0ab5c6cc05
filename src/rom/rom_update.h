// SPDX-License-Identifier: MIT
// The ROM-command update of the 3209 and 320A families.
#pragma once

namespace vantix {

class CUpdateDlg;

/// The worker: 1 when the run ended with RomFinish written, 0 otherwise.
int Pid3209UpdateThread(CUpdateDlg& dlg);

}  // namespace vantix
