// SPDX-License-Identifier: MIT
// The update worker of the 3208 family: the jl procedure, the boot path and the normal path,
// with resumption after the device re-enumerates.
#pragma once

namespace vantix {

class CUpdateDlg;

/// The worker; its result becomes the thread's exit code, which nothing reads.
int Pid3208UpdateThread(CUpdateDlg& dlg);

}  // namespace vantix
