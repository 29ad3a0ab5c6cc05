// SPDX-License-Identifier: MIT
// The machine's ports on Windows: SetupAPI and the HID class driver for the bus, a
// message-only window on a thread of its own for the notices (so the loop watches nothing),
// the user's UI language, the debugger's channel for diagnostic lines.
#include "platform/system_ports.h"

#include "platform/portable/ports_on_first_use.h"
#include "platform/windows/win_debug_output.h"
#include "platform/windows/win_device_notices.h"
#include "platform/windows/win_hid_bus.h"
#include "platform/windows/win_ui_language.h"

namespace vantix::platform {
namespace {

class WindowNotices final : public SystemNotices {
 public:
  bool registerSink(DeviceChangeSink* sink) override { return notices_.registerSink(sink); }
  void unregisterSink(DeviceChangeSink* sink) override { notices_.unregisterSink(sink); }
  LoopWait::Waitable watched() const override { return LoopWait::kNothing; }
  void dispatch() override {}

 private:
  WindowsDeviceNotices notices_;
};

}  // namespace

std::unique_ptr<SystemPorts> makeSystemPorts() {
  return std::make_unique<
      PortsOnFirstUse<WindowsHidBus, WindowNotices, WindowsUiLanguage, WindowsDebugOutput>>(false);
}

}  // namespace vantix::platform
