// SPDX-License-Identifier: MIT
#include "app/update_app.h"

namespace vantix {

int CUpdateApp::InitInstance(DialogHost& host) {
  CUpdateDlg dialog(ports_, state_);
  host.DoModal(dialog);
  dialog.EndDialog();
  return 0;
}

}  // namespace vantix
