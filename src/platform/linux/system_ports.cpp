// SPDX-License-Identifier: MIT
// The machine's ports on Linux: hidraw for the bus, a udev monitor for the notices (watched
// through its descriptor), the locale's language; diagnostic lines have no channel of their
// own here and are dropped.
#include "platform/system_ports.h"

#include "platform/linux/device_monitor.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/linux/locale_language.h"
#include "platform/portable/ports_on_first_use.h"
#include "platform/portable/stderr_debug_output.h"

namespace vantix::platform {
namespace {

class MonitorNotices final : public SystemNotices {
 public:
  bool registerSink(DeviceChangeSink* sink) override { return monitor_.registerSink(sink); }
  void unregisterSink(DeviceChangeSink* sink) override { monitor_.unregisterSink(sink); }
  LoopWait::Waitable watched() const override {
    return monitor_.fd() >= 0 ? monitor_.fd() : LoopWait::kNothing;
  }
  void dispatch() override { monitor_.dispatch(); }

 private:
  LinuxDeviceMonitor monitor_;
};

}  // namespace

std::unique_ptr<SystemPorts> makeSystemPorts() {
  return std::make_unique<
      PortsOnFirstUse<LinuxHidBus, MonitorNotices, LocaleUiLanguage, StderrDebugOutput>>(stderr,
                                                                                         false);
}

}  // namespace vantix::platform
