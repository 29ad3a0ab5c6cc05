/*
 * Binds the dialog and its link to ports and state that must outlive them.
 */
#include "app/update_dlg.h"

namespace vantix {

CUpdateDlg::CUpdateDlg(Ports& ports_, UpdateState& state_)
    : ports(ports_), state(state_), m_hid(ports_.bus, ports_.notices, ports_.debug, state_) {}

CUpdateDlg::~CUpdateDlg() {
  transferFile.Close();
}

}  // namespace vantix
