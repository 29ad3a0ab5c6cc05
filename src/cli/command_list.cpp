// SPDX-License-Identifier: MIT
// `list`: every HID interface of a device the updater serves, in enumeration order.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/machine.h"
#include "common/format.h"
#include "device/family_table.h"

namespace vantix::cli {

int runList(Machine& machine, bool json) {
  nlohmann::json array = nlohmann::json::array();
  int listed = 0;
  for (const HidInterfaceInfo& info : machine.bus().enumerate()) {
    const auto entry = findFamily(info.vendorId, info.productId);
    if (!entry) {
      continue;
    }
    ++listed;
    const std::string vendor = formatText("%04x", info.vendorId);
    const std::string product = formatText("%04x", info.productId);
    if (json) {
      array.push_back({{"path", info.path},
                       {"vendor", vendor},
                       {"product", product},
                       {"family", std::string(entry->family)}});
    } else {
      std::printf("%s %s:%s %s\n", info.path.c_str(), vendor.c_str(), product.c_str(),
                  std::string(entry->family).c_str());
    }
  }
  if (json) {
    std::printf("%s\n", array.dump(2).c_str());
  }
  if (listed == 0) {
    std::fprintf(stderr, "No device found.\n");
    const std::string hint = machine.accessHint();
    if (!hint.empty()) {
      std::fprintf(stderr, "%s\n", hint.c_str());
    }
    return kExitNoDevice;
  }
  return kExitOk;
}

}  // namespace vantix::cli
