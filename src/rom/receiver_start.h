// SPDX-License-Identifier: MIT
// The receiver's update start: select and confirm the image, leave it open for the jl update
// that follows, and send the start request.
#pragma once

namespace vantix {

class CUpdateDlg;

/// The worker: 1 when the start request was written, 0 otherwise.
int Pid3109UpdateThread(CUpdateDlg& dlg);

}  // namespace vantix
