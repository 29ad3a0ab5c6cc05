// SPDX-License-Identifier: MIT
// The machine's own ports, as the platform the build is for gives them to a program: its HID
// bus, its device notices, the real clock, its files, the user's language and the channel its
// debugging tools read. One implementation per platform (platform/linux/system_ports.cpp,
// platform/windows/system_ports.cpp), chosen by the build.
#pragma once

#include <memory>

#include "platform/loop_wait.h"
#include "ports/clock.h"
#include "ports/debug_output.h"
#include "ports/device_notices.h"
#include "ports/files.h"
#include "ports/hid.h"
#include "ports/ui_language.h"

namespace vantix::platform {

/// Device-change notices for a program whose window does not get them itself.
class SystemNotices : public DeviceNotices {
 public:
  /// What the program's loop watches for them (a descriptor on Linux), or LoopWait::kNothing
  /// when they come by themselves on a thread of the platform's (Windows).
  virtual LoopWait::Waitable watched() const = 0;
  /// Posts what is pending on `watched()` to the sinks, without waiting; called by the loop on
  /// its own thread when `watched()` is ready.
  virtual void dispatch() = 0;
};

/// Each port is set up when it is first asked for: a program asks only for those it uses.
class SystemPorts {
 public:
  virtual ~SystemPorts() = default;

  virtual HidBus& bus() = 0;
  virtual SystemNotices& notices() = 0;
  virtual Clock& clock() = 0;
  virtual FileSystem& files() = 0;
  virtual UiLanguage& language() = 0;
  /// Diagnostic lines where the platform's debugging tools look for them: the debugger's
  /// channel on Windows; on Linux nowhere (a front end that shows them writes them itself).
  virtual DebugOutput& debuggerOutput() = 0;
};

std::unique_ptr<SystemPorts> makeSystemPorts();

}  // namespace vantix::platform
