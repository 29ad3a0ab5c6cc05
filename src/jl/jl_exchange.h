// The jl command exchange: 64-byte command frames with a CRC-16/MODBUS check, answered by a
// report that echoes the command's code. (Declarations of the exchanges are added here.)
#pragma once

namespace vantix {

class CUpdateDlg;

/// The probe's identity exchange: chip query, address set, version read (and the notice for a
/// device without a stored version). True when the version was read.
bool identifyDevice(CUpdateDlg& dlg);

}  // namespace vantix
