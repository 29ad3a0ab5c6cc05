// SPDX-License-Identifier: MIT
#include "gui/window_session.h"

namespace vantix::gui {

// Wires a window to its dialog; members initialise in the header's declaration order, so the
// window's hand-over exists before the front end, ports and dialog that use it.
WindowSession::WindowSession(const MachinePorts& machine)
    : window_(machine.clock),
      frontEnd_(window_.handover(), machine.language),
      ports_{machine.bus,   machine.notices,  window_.handover().dialogClock(),
             machine.debug, machine.language, frontEnd_,
             machine.files},
      dialog_(ports_, state_) {
  dialog_.setDialogLoop(&window_.handover());
  window_.attach(dialog_);
  window_.watchDeviceAccess(machine.bus, machine.language);
}

WindowSession::~WindowSession() {
  // This body runs before the member destructors, so the hand-over has already ended when dialog_
  // waits for its worker.
  window_.handover().end();
}

}  // namespace vantix::gui
