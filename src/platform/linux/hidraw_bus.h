// SPDX-License-Identifier: MIT
// HID access on Linux: the hidraw interfaces udev lists, opened as /dev/hidrawN nodes, and the
// USB device behind an interface reached through libusb for string-descriptor requests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ports/hid.h"

namespace vantix {

class UsbContext;

/// The machine's hidraw interfaces.
///
/// - `enumerate` lists every hidraw node with the vendor and product of its hid device (from
///   udev, without opening the node), in udev's order, and whether this user may open it.
/// - `open` opens the node read-only, write-only or read-write as asked, and reads the report
///   descriptor once to know whether the device numbers its reports. A path that is not a
///   hidraw node does not open.
/// - A handle writes the span as it is given: hidraw takes byte 0 as the report id and drops
///   an id of 0 before the report reaches a USB device without numbered reports.
/// - A handle reads with poll(); input reports come back in the link's 65-byte form (byte 0
///   the report id, 0 for a device without numbered reports).
/// - String requests go to the USB device behind the interface as standard GET_DESCRIPTOR
///   requests on its control endpoint, through a libusb context this bus sets up the first
///   time one is needed. The HID driver keeps the interface.
class LinuxHidBus final : public HidBus {
 public:
  LinuxHidBus();
  ~LinuxHidBus() override;
  LinuxHidBus(const LinuxHidBus&) = delete;
  LinuxHidBus& operator=(const LinuxHidBus&) = delete;

  std::vector<HidInterfaceInfo> enumerate() override;
  std::unique_ptr<HidHandle> open(const std::string& path, HidAccess access) override;

  /// True when the node at `path` exists but this user may not read and write it, the usual
  /// state of a device before the updater's udev rules are installed (or before it is plugged
  /// in again after they are). Lets a front end say how to fix it.
  static bool permissionDenied(const std::string& path);

 private:
  std::shared_ptr<UsbContext> usb_;
};

}  // namespace vantix
