// SPDX-License-Identifier: MIT
// The command line on the machine's own HID devices, on Windows. Device-change notices come
// from the notice window's thread and reach the loop through the dialog's post(), so the loop
// watches nothing of the machine's.
#include "cli/cli_loop.h"
#include "cli/machine.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"
#include "platform/windows/win_device_notices.h"
#include "platform/windows/win_hid_bus.h"

namespace vantix::cli {
namespace {

class SystemMachine final : public Machine {
 public:
  HidBus& bus() override { return bus_; }
  DeviceNotices& notices() override { return notices_; }
  Clock& clock() override { return clock_; }
  FileSystem& files() override { return files_; }
  void attach(CliLoop&) override {}

 private:
  WindowsHidBus bus_;
  WindowsDeviceNotices notices_;
  RealClock clock_;
  StdFileSystem files_;
};

}  // namespace

std::unique_ptr<Machine> makeSystemMachine() {
  return std::make_unique<SystemMachine>();
}

}  // namespace vantix::cli
