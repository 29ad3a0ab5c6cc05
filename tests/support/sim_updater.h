// SPDX-License-Identifier: MIT
// A whole updater on an emulated machine: fresh state, dialog and link for each test.
#pragma once

#include "app/update_dialog.h"
#include "session/update_state.h"
#include "support/sim_machine.h"

namespace vantix::test {

struct SimUpdater {
  explicit SimUpdater(Clock* clockOverride = nullptr) : machine(clockOverride) {}

  SimMachine machine;
  UpdateState state;
  UpdateDialog dlg{machine.ports, state};

  sim::SimBus& bus() { return machine.bus; }
  ScriptedUi& ui() { return machine.ui; }
  MemoryFileSystem& files() { return machine.files; }
  RecordingDebugOutput& debug() { return machine.debug; }
  VirtualClock& clock() { return machine.virtualClock; }
};

}  // namespace vantix::test
