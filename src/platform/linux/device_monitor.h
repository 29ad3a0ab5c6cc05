// SPDX-License-Identifier: MIT
// Device-change notices on Linux: a udev monitor on the hidraw and usb subsystems, watched by
// the front end's own event loop through its file descriptor.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/linux/udev_ptr.h"
#include "platform/portable/notice_sinks.h"
#include "ports/device_notices.h"

namespace vantix {

/// The notices one device event gives, in the order they are posted:
/// - hidraw add: DeviceChange::Arrival, then DeviceChange::NodesChanged;
/// - hidraw remove: DeviceChange::RemoveComplete, then DeviceChange::NodesChanged;
/// - usb add or remove of a whole device (devtype usb_device): DeviceChange::NodesChanged;
/// - anything else (change, bind, an interface): none.
std::vector<DeviceChange> noticesForDeviceEvent(std::string_view subsystem,
                                                std::string_view devtype, std::string_view action);

/// True when a udev daemon runs on this machine (its control socket exists).
bool udevDaemonRunning();

/// Watches the machine for hidraw and USB devices coming and going.
///
/// The monitor has no thread of its own: the front end's event loop watches `fd()` for input
/// and calls `dispatch()` on its own thread when it is readable; `dispatch` posts the notices
/// to the registered sinks.
///
/// Events come from the udev daemon once it has applied its rules (so a new node already has
/// the permissions the rules give). Where no udev daemon runs (a container, a small VM) they
/// come straight from the kernel, which libudev accepts only from the kernel itself.
class LinuxDeviceMonitor final : public DeviceNotices {
 public:
  enum class Source {
    Automatic,  ///< the udev daemon's events when one runs, else the kernel's
    Udev,
    Kernel,
  };

  explicit LinuxDeviceMonitor(Source source = Source::Automatic);
  ~LinuxDeviceMonitor() override;
  LinuxDeviceMonitor(const LinuxDeviceMonitor&) = delete;
  LinuxDeviceMonitor& operator=(const LinuxDeviceMonitor&) = delete;

  /// The descriptor to watch for input; -1 when no monitor could be set up.
  int fd() const { return fd_; }
  /// Whether events come from the kernel rather than from the udev daemon.
  bool kernelEvents() const { return kernelEvents_; }

  /// Reads every event pending on `fd()` without waiting and posts its notices. Called from
  /// one thread (the event loop's). When the kernel reports that events were lost, the sinks
  /// get DeviceChange::NodesChanged so that they look again.
  void dispatch();

  /// False when no monitor could be set up.
  bool registerSink(DeviceChangeSink* sink) override;
  void unregisterSink(DeviceChangeSink* sink) override;

 private:
  void post(DeviceChange event);

  udev_ptr::Udev udev_;
  udev_ptr::Monitor monitor_;
  int fd_ = -1;
  bool kernelEvents_ = false;
  NoticeSinks sinks_;
};

}  // namespace vantix
