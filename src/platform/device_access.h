// SPDX-License-Identifier: MIT
// Whether this user may open the devices the updater serves, as the platform the build is for
// decides it (platform/linux/device_access.cpp: the hidraw node's permissions, which the udev
// rules give; platform/windows/device_access.cpp: nothing is kept from a user). The front ends
// keep their own words for it.
#pragma once

#include <optional>
#include <string>

#include "ports/hid.h"

namespace vantix::platform {

/// A device the updater serves that this user may not open, and what lets them.
struct ClosedDevice {
  std::string path;
  /// The rules file whose installation opens such devices to the user (Linux: the udev rules);
  /// empty where the platform has none.
  std::string rulesFile;
};

/// The first device on `bus` that the updater serves and this user may not open; nothing when
/// there is none, or where the platform keeps no device from a user.
std::optional<ClosedDevice> closedDevice(HidBus& bus);

}  // namespace vantix::platform
