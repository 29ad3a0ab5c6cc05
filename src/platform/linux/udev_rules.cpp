#include "platform/linux/udev_rules.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/format.h"
#include "device/family_table.h"

namespace vantix {

std::string udevRulesText() {
  std::string text =
      "# Vantix Update: lets the user logged in at the seat open the game controllers and\n"
      "# receivers the updater serves, without root. Generated from the updater's device\n"
      "# table at build time; changes made here are lost on the next install.\n"
      "#\n"
      "# Per device id: its hidraw node carries the update reports, its USB device node\n"
      "# answers string-descriptor requests (a boot-loader hand-over). Unplug and plug the\n"
      "# device again after installing this file.\n";
  std::vector<std::pair<std::uint16_t, std::uint16_t>> seen;
  for (const FamilyEntry& entry : kFamilyTable) {
    const std::pair id{entry.vendorId, entry.productId};
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
      continue;
    }
    seen.push_back(id);
    text += formatText("\n# %04x:%04x (%.*s)\n", entry.vendorId, entry.productId,
                       static_cast<int>(entry.family.size()), entry.family.data());
    text += formatText(
        "ACTION==\"add|change\", KERNEL==\"hidraw*\", ATTRS{idVendor}==\"%04x\", "
        "ATTRS{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
        entry.vendorId, entry.productId);
    text += formatText(
        "ACTION==\"add|change\", SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
        "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
        entry.vendorId, entry.productId);
  }
  return text;
}

}  // namespace vantix
