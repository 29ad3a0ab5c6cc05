// SPDX-License-Identifier: MIT
// The command line on the machine's own HID devices, on Linux.
#include "cli/cli_loop.h"
#include "cli/machine.h"
#include "device/discovery.h"
#include "platform/linux/device_monitor.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"

namespace vantix::cli {
namespace {

// Serves the command line from the Linux HID bus and device monitor, with the real clock and the
// standard file system; makeSystemMachine() hands it out as a Machine, and attach() lets the loop
// drive the monitor.
class SystemMachine final : public Machine {
 public:
  HidBus& bus() override { return bus_; }
  DeviceNotices& notices() override { return monitor_; }
  Clock& clock() override { return clock_; }
  FileSystem& files() override { return files_; }

  void attach(CliLoop& loop) override {
    // A negative descriptor leaves nothing to watch. The callback keeps `this`, so the machine
    // must live as long as the loop may call it.
    if (monitor_.fd() >= 0) {
      loop.watch(monitor_.fd(), [this] { monitor_.dispatch(); });
    }
  }

  std::string deniedDevicePath() override {
    const std::optional<HidInterfaceInfo> closed = closedServedDevice(bus_);
    return closed ? closed->path : std::string();
  }

 private:
  LinuxHidBus bus_;
  LinuxDeviceMonitor monitor_;
  RealClock clock_;
  StdFileSystem files_;
};

}  // namespace

std::unique_ptr<Machine> makeSystemMachine() {
  return std::make_unique<SystemMachine>();
}

}  // namespace vantix::cli
