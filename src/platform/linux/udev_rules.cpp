// SPDX-License-Identifier: MIT
#include "platform/linux/udev_rules.h"

#include <algorithm>
#include <vector>

#include "common/format.h"
#include "device/device_table.h"

namespace vantix {

namespace {

/// The device table's entries, the first one of each id.
std::vector<DeviceRow> entryPerId() {
  std::vector<DeviceRow> entries;
  for (const DeviceRow& entry : kDeviceTable) {
    if (std::none_of(entries.begin(), entries.end(), [&entry](const DeviceRow& seen) {
          return seen.vendorId == entry.vendorId && seen.productId == entry.productId;
        })) {
      entries.push_back(entry);
    }
  }
  return entries;
}

}  // namespace

std::string udevRulesText() {
  std::string text =
      "# Vantix Update: lets the user logged in at the seat open the game controllers and\n"
      "# receivers the updater serves, without root. Generated from the updater's device\n"
      "# table at build time; changes made here are lost on the next install.\n"
      "#\n"
      "# Per device id: its hidraw node carries the update reports. Only the id whose\n"
      "# boot-loader hand-over is a string-descriptor request also gets its USB device node.\n"
      "# Unplug and plug the device again after installing this file.\n";
  for (const DeviceRow& entry : entryPerId()) {
    text += formatText("\n# %04x:%04x (%.*s)\n", entry.vendorId, entry.productId,
                       static_cast<int>(entry.productLine.size()), entry.productLine.data());
    text += formatText(
        "ACTION==\"add|change\", KERNEL==\"hidraw*\", ATTRS{idVendor}==\"%04x\", "
        "ATTRS{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
        entry.vendorId, entry.productId);
    if (sendsUsbRequest(entry)) {
      text += formatText(
          "ACTION==\"add|change\", SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
          "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
          entry.vendorId, entry.productId);
    }
  }
  return text;
}

std::string appStreamModaliases(const std::string& indent) {
  std::string lines;
  for (const DeviceRow& entry : entryPerId()) {
    // The boot loader's id is a generic one that many unrelated devices use: software centres
    // would offer the updater for all of them.
    if (entry.vendorId == BootLoaderVendorId) {
      continue;
    }
    lines += indent +
             formatText("<modalias>usb:v%04Xp%04Xd*</modalias>\n", entry.vendorId, entry.productId);
  }
  return lines;
}

std::string withModaliases(const std::string& metainfo) {
  constexpr std::string_view kMarker = "<!-- device table -->";
  const std::size_t at = metainfo.find(kMarker);
  if (at == std::string::npos) {
    return metainfo;
  }
  // Without a newline before the marker, its line starts at the beginning of the text.
  const std::size_t lineStart =
      metainfo.rfind('\n', at) == std::string::npos ? 0 : metainfo.rfind('\n', at) + 1;
  std::size_t lineEnd = metainfo.find('\n', at);
  // The line's own newline is removed with it, since each generated line brings one. A marker on
  // an unterminated last line runs to the end of the text.
  lineEnd = lineEnd == std::string::npos ? metainfo.size() : lineEnd + 1;
  // The indent is whatever stands before the marker on its line; text after the marker on that
  // line is dropped.
  const std::string indent = metainfo.substr(lineStart, at - lineStart);
  return metainfo.substr(0, lineStart) + appStreamModaliases(indent) + metainfo.substr(lineEnd);
}

}  // namespace vantix
