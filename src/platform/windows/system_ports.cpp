// SPDX-License-Identifier: MIT
// The machine's ports on Windows: SetupAPI and the HID class driver for the bus, a
// message-only window on a thread of its own for the notices (so the loop watches nothing),
// the user's UI language, the debugger's channel for diagnostic lines.
#include "platform/system_ports.h"

#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"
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

template <typename T>
T& made(std::unique_ptr<T>& port) {
  if (!port) {
    port = std::make_unique<T>();
  }
  return *port;
}

class WindowsPorts final : public SystemPorts {
 public:
  HidBus& bus() override { return made(bus_); }
  SystemNotices& notices() override { return made(notices_); }
  Clock& clock() override { return made(clock_); }
  FileSystem& files() override { return made(files_); }
  UiLanguage& language() override { return made(language_); }
  DebugOutput& debuggerOutput() override { return debugger_; }

 private:
  std::unique_ptr<WindowsHidBus> bus_;
  std::unique_ptr<WindowNotices> notices_;
  std::unique_ptr<RealClock> clock_;
  std::unique_ptr<StdFileSystem> files_;
  std::unique_ptr<WindowsUiLanguage> language_;
  WindowsDebugOutput debugger_{false};
};

}  // namespace

std::unique_ptr<SystemPorts> makeSystemPorts() {
  return std::make_unique<WindowsPorts>();
}

}  // namespace vantix::platform
