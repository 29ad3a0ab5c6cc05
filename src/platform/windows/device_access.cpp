// SPDX-License-Identifier: MIT
// Windows keeps no HID device the updater serves from a user: a device it lists may be opened.
#include "platform/device_access.h"

namespace vantix::platform {

std::optional<ClosedDevice> closedDevice(HidBus& /*bus*/) {
  return std::nullopt;
}

}  // namespace vantix::platform
