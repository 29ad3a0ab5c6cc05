// SPDX-License-Identifier: MIT
// The application: one dialog, shown modally; when the dialog ends, the application ends.
#pragma once

#include "app/update_dialog.h"
#include "ports/ports.h"
#include "session/update_state.h"

namespace vantix {

/// What a front end gives the application to show the dialog modally: it runs the dialog's
/// beginDialog on its dialog thread, then delivers the button click, device-change notices
/// and close requests there, one at a time, until mayClose() says the dialog ends.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  virtual int runDialog(UpdateDialog& dialog) = 0;
};

class UpdaterApp {
 public:
  explicit UpdaterApp(Ports& ports) : ports_(ports) {}

  /// Constructs the dialog, runs it through `host`, and ends it: a worker that still runs
  /// stops talking to the device and is waited for before the dialog goes. Returns 0, which
  /// ends the application.
  int run(DialogHost& host);

  UpdateState& state() { return state_; }

 private:
  Ports& ports_;
  UpdateState state_;
};

}  // namespace vantix
