// SPDX-License-Identifier: MIT
// The window wired to a dialog that stays reachable: the user-interface port, dialog loop and
// clock (the window's hand-over), the shared state and the dialog's logic, on the machine's
// ports. The window tests drive one each; the programs instead hand the window to the
// application object (UpdaterApp::run), which owns the dialog for the length of its
// modal run.
#pragma once

#include "app/update_dialog.h"
#include "app/window_front_end.h"
#include "gui/update_window.h"
#include "ports/ports.h"
#include "session/update_state.h"

namespace vantix::gui {

/// What the machine gives the window: everything but the user interface.
struct MachinePorts {
  HidBus& bus;
  DeviceNotices& notices;
  Clock& clock;
  DebugOutput& debug;
  UiLanguage& language;
  FileSystem& files;
};

class WindowSession {
 public:
  explicit WindowSession(const MachinePorts& machine);
  /// Lets a worker that still runs end before the dialog's logic goes: its calls of the window
  /// are answered at once from then on (see WorkerHandover).
  ~WindowSession();
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  UpdateWindow& window() { return window_; }
  UpdateDialog& dialog() { return dialog_; }
  UpdateState& state() { return state_; }

  /// Initialises the dialog and shows the window.
  void start() { window_.start(); }

 private:
  // In this order: the dialog's logic goes first (it waits for its worker), while the window
  // and the ports it calls are still there.
  UpdateWindow window_;
  WindowFrontEnd frontEnd_;
  Ports ports_;
  UpdateState state_;
  UpdateDialog dialog_;
};

}  // namespace vantix::gui
