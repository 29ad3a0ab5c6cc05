// SPDX-License-Identifier: MIT
// An emulated machine: the emulated bus with its notices, a scripted window, image
// files in memory, recorded diagnostics and a fixed UI language, on a virtual clock unless
// another clock is given.
#pragma once

#include "app/window_front_end.h"
#include "ports/ports.h"
#include "sim/sim_bus.h"
#include "support/fixed_language.h"
#include "support/memory_files.h"
#include "support/recording_debug.h"
#include "support/scripted_ui.h"
#include "support/virtual_clock.h"

namespace vantix::test {

struct SimMachine {
  explicit SimMachine(Clock* clockOverride = nullptr)
      : clock(clockOverride != nullptr ? *clockOverride : virtualClock), bus(clock) {}
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  VirtualClock virtualClock;
  Clock& clock;
  sim::SimBus bus;
  ScriptedUi ui;
  MemoryFileSystem files;
  RecordingDebugOutput debug;
  FixedUiLanguage language;
  /// The update logic's front end: the scripted window, as the windows are driven.
  WindowFrontEnd frontEnd{ui, language};
  Ports ports{bus, bus, clock, debug, language, frontEnd, files};
};

}  // namespace vantix::test
