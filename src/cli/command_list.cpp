// SPDX-License-Identifier: MIT
// `list`: every connected device the updater serves, in enumeration order, with what it is and
// the version and readiness the window's probe learns, asked one device at a time. A device
// whose probe would make it restart in its boot loader, or that this user may not open, is
// listed without being asked. The JSON form gives each an object with snake_case keys: "id"
// (what names the device in every message and for --device), "path", "port_path" (empty where
// the platform gives none), "vendor", "product" (four hexadecimal digits each),
// "product_line" (the product line the device belongs to, "3209"), "family" (the protocol
// family it speaks; in earlier versions it named the product line) and "protocol" (the same word,
// kept for the scripts that read it), "kind", "layout" (a ROM device's, null for the others),
// "probed", "version" (null when not known), "ready", "interrupted" (true for a device whose
// firmware an update cut off left incomplete; its version is null then); keys may be added.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/device_survey.h"
#include "app/silent_front_end.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "cli/device_choice.h"
#include "cli/json_failure.h"
#include "cli/machine.h"
#include "common/format.h"
#include "device/device_table.h"

namespace vantix::cli {
namespace {

/// The probe's diagnostic lines are not the list's business.
class QuietDebugOutput final : public DebugOutput {
 public:
  void write(std::string_view) override {}
};

}  // namespace

int runList(Machine& machine, UiLanguage& language, bool json) {
  QuietDebugOutput debug;
  SilentFrontEnd quiet;  // the survey gives each device a silent front end of its own
  const Ports ports{machine.bus(), machine.notices(), machine.clock(), debug, language,
                    quiet,         machine.files()};
  const std::vector<SurveyedDevice> devices = surveyDevices(ports);

  nlohmann::json array = nlohmann::json::array();
  for (const SurveyedDevice& device : devices) {
    const HidInterfaceInfo& info = device.interface;
    if (json) {
      const auto entry = findDeviceRow(info.vendorId, info.productId);
      array.push_back({{"id", info.path},
                       {"path", info.path},
                       {"port_path", info.portPath},
                       {"vendor", formatText("%04x", info.vendorId)},
                       {"product", formatText("%04x", info.productId)},
                       {"family", std::string(device.protocol)},
                       {"product_line", entry ? std::string(entry->productLine) : std::string()},
                       {"kind", std::string(device.kind)},
                       {"protocol", std::string(device.protocol)},
                       {"layout", device.layout ? nlohmann::json(*device.layout) : nullptr},
                       {"probed", device.probed},
                       {"version", device.version ? nlohmann::json(*device.version) : nullptr},
                       {"ready", device.ready},
                       {"interrupted", device.interrupted}});
    } else {
      std::printf("%s\n", describeDevice(language, device).c_str());
    }
  }
  if (devices.empty()) {
    // With --json the error's object (json_failure) instead of an empty array.
    reportNoDevice(machine, language);
    return kExitNoDevice;
  }
  if (json) {
    std::printf("%s\n", array.dump(2).c_str());
    json_failure::printed();
  }
  return kExitOk;
}

}  // namespace vantix::cli
