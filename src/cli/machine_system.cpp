// SPDX-License-Identifier: MIT
// The command line on the machine's own HID devices, with the ports of the platform the build
// is for. Where the notices come through a descriptor (Linux) the loop watches it; where they
// come on a thread of their own (Windows) they reach the loop through the dialog's post().
#include "cli/cli_loop.h"
#include "cli/machine.h"
#include "platform/device_access.h"
#include "platform/system_ports.h"

namespace vantix::cli {
namespace {

class SystemMachine final : public Machine {
 public:
  HidBus& bus() override { return ports_->bus(); }
  DeviceNotices& notices() override { return ports_->notices(); }
  Clock& clock() override { return ports_->clock(); }
  FileSystem& files() override { return ports_->files(); }

  void attach(CliLoop& loop) override {
    platform::SystemNotices& notices = ports_->notices();
    if (notices.watched() != CliLoop::kNothing) {
      loop.watch(notices.watched(), [&notices] { notices.dispatch(); });
    }
  }

  std::string deniedDevicePath() override {
    const std::optional<platform::ClosedDevice> closed = platform::closedDevice(ports_->bus());
    return closed ? closed->path : std::string();
  }

 private:
  std::unique_ptr<platform::SystemPorts> ports_ = platform::makeSystemPorts();
};

}  // namespace

std::unique_ptr<Machine> makeSystemMachine() {
  return std::make_unique<SystemMachine>();
}

}  // namespace vantix::cli
