// SPDX-License-Identifier: MIT
// The machine's ports on Linux: hidraw for the bus, a udev monitor for the notices (watched
// through its descriptor), the locale's language; diagnostic lines have no channel of their
// own here and are dropped.
#include "platform/system_ports.h"

#include "platform/linux/device_monitor.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/linux/locale_language.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"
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

template <typename T>
T& made(std::unique_ptr<T>& port) {
  if (!port) {
    port = std::make_unique<T>();
  }
  return *port;
}

class LinuxPorts final : public SystemPorts {
 public:
  HidBus& bus() override { return made(bus_); }
  SystemNotices& notices() override { return made(notices_); }
  Clock& clock() override { return made(clock_); }
  FileSystem& files() override { return made(files_); }
  UiLanguage& language() override { return made(language_); }
  DebugOutput& debuggerOutput() override { return debugger_; }

 private:
  std::unique_ptr<LinuxHidBus> bus_;
  std::unique_ptr<MonitorNotices> notices_;
  std::unique_ptr<RealClock> clock_;
  std::unique_ptr<StdFileSystem> files_;
  std::unique_ptr<LocaleUiLanguage> language_;
  StderrDebugOutput debugger_{stderr, false};
};

}  // namespace

std::unique_ptr<SystemPorts> makeSystemPorts() {
  return std::make_unique<LinuxPorts>();
}

}  // namespace vantix::platform
