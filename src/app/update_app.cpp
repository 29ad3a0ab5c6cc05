// SPDX-License-Identifier: MIT
#include "app/update_app.h"

namespace vantix {

// Ends the dialog after the host returns, before its destructor runs.
int UpdaterApp::run(DialogHost& host) {
  UpdateDialog dialog(ports_, state_);
  host.runDialog(dialog);
  dialog.dialogEnded();
  return 0;
}

}  // namespace vantix
