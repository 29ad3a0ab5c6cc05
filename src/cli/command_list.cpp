// SPDX-License-Identifier: MIT
// `list`: every HID interface of a device the updater serves, in enumeration order. The JSON
// form gives each an object with snake_case keys: "id" (what names the device in every
// message), "path", "vendor", "product" (four hexadecimal digits each) and "family"; keys may
// be added, none will change its meaning.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "cli/machine.h"
#include "common/format.h"
#include "device/family_table.h"

namespace vantix::cli {

int runList(Machine& machine, UiLanguage& language, bool json) {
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
      array.push_back({{"id", info.path},
                       {"path", info.path},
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
    reportNoDevice(machine, language);
    return kExitNoDevice;
  }
  return kExitOk;
}

}  // namespace vantix::cli
