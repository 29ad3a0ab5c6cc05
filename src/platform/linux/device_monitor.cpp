// SPDX-License-Identifier: MIT
#include "platform/linux/device_monitor.h"

#include <unistd.h>

#include <cerrno>

namespace vantix {

// Turns udev events into device-change notices for the registered sinks. The constructor builds
// the monitor and keeps its descriptor; dispatch drains what is pending, maps each event through
// noticesForDeviceEvent and posts the results in order. If set-up fails, monitor_ stays null, so
// dispatch does nothing and registerSink refuses.
std::vector<DeviceChange> noticesForDeviceEvent(std::string_view subsystem,
                                                std::string_view devtype, std::string_view action) {
  if (subsystem == "hidraw") {
    if (action == "add") {
      return {DeviceChange::Arrival, DeviceChange::NodesChanged};
    }
    if (action == "remove") {
      return {DeviceChange::RemoveComplete, DeviceChange::NodesChanged};
    }
  } else if (subsystem == "usb" && devtype == "usb_device" &&
             (action == "add" || action == "remove")) {
    return {DeviceChange::NodesChanged};
  }
  return {};
}

bool udevDaemonRunning() {
  return ::access("/run/udev/control", F_OK) == 0;
}

LinuxDeviceMonitor::LinuxDeviceMonitor(Source source) : udev_(udev_new()) {
  if (!udev_) {
    return;
  }
  // Automatic checks for the daemon once, here; a daemon that starts or stops later does not
  // change the source.
  kernelEvents_ = source == Source::Kernel || (source == Source::Automatic && !udevDaemonRunning());
  monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), kernelEvents_ ? "kernel" : "udev"));
  // The filters go in before receiving is enabled, so unrelated events do not queue up; an event
  // passes if it matches either one.
  if (!monitor_ ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "hidraw", nullptr) < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "usb", "usb_device") < 0 ||
      udev_monitor_enable_receiving(monitor_.get()) < 0) {
    monitor_.reset();
    return;
  }
  // The descriptor belongs to monitor_ and is closed with it, so callers only watch it.
  fd_ = udev_monitor_get_fd(monitor_.get());
}

LinuxDeviceMonitor::~LinuxDeviceMonitor() = default;

void LinuxDeviceMonitor::dispatch() {
  if (!monitor_) {
    return;
  }
  bool lostReported = false;
  for (;;) {
    // The monitor's socket does not block: nothing more pending gives nullptr.
    errno = 0;
    const udev_ptr::Device device(udev_monitor_receive_device(monitor_.get()));
    if (!device) {
      // After the first loss, reading goes on with what is still queued; a second loss in the same
      // call ends the loop.
      if (errno == ENOBUFS && !lostReported) {
        lostReported = true;
        post(DeviceChange::NodesChanged);  // events were dropped: let the sinks look again
        continue;
      }
      return;
    }
    const char* subsystem = udev_device_get_subsystem(device.get());
    const char* devtype = udev_device_get_devtype(device.get());
    const char* action = udev_device_get_action(device.get());
    // A missing property becomes "", since a string_view must not be built from null; a hidraw
    // "add" without a devtype still gives Arrival, then NodesChanged.
    for (const DeviceChange event : noticesForDeviceEvent(
             subsystem ? subsystem : "", devtype ? devtype : "", action ? action : "")) {
      post(event);
    }
  }
}

void LinuxDeviceMonitor::post(DeviceChange event) {
  sinks_.post(event);
}

bool LinuxDeviceMonitor::registerSink(DeviceChangeSink* sink) {
  if (!monitor_ || sink == nullptr) {
    return false;
  }
  sinks_.add(sink);
  return true;
}

void LinuxDeviceMonitor::unregisterSink(DeviceChangeSink* sink) {
  sinks_.remove(sink);
}

}  // namespace vantix
