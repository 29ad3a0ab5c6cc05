// SPDX-License-Identifier: MIT
// On Linux a device is closed to a user when its hidraw node's permissions do not let them
// open it (the bus lists it with accessDenied); the udev rules open the served devices.
#include "platform/device_access.h"

#include "device/discovery.h"
#include "platform/linux/udev_rules.h"

namespace vantix::platform {

std::optional<ClosedDevice> closedDevice(HidBus& bus) {
  const std::optional<HidInterfaceInfo> closed = closedServedDevice(bus);
  if (!closed) {
    return std::nullopt;
  }
  return ClosedDevice{closed->path, kUdevRulesFileName};
}

}  // namespace vantix::platform
