// SPDX-License-Identifier: MIT
#include "app/device_survey.h"

#include "app/silent_front_end.h"
#include "app/status_line.h"
#include "app/update_dialog.h"
#include "app/update_run.h"
#include "common/format.h"
#include "device/device_table.h"
#include "device/discovery.h"
#include "families/registry.h"
#include "session/image_selection.h"

namespace vantix {
std::string_view deviceKind(std::uint16_t vendorId, std::uint16_t productId) {
  const std::optional<DeviceRow> entry = findDeviceRow(vendorId, productId);
  return entry ? entry->kind : std::string_view();
}

std::vector<SurveyedDevice> surveyDevices(const Ports& machine) {
  std::vector<SurveyedDevice> devices;
  for (const HidInterfaceInfo& info : machine.bus.enumerate()) {
    const std::string_view kind = deviceKind(info.vendorId, info.productId);
    if (kind.empty()) {
      continue;
    }
    SurveyedDevice device;
    device.interface = info;
    device.kind = kind;
    device.protocol = familyOfDevice(info.vendorId, info.productId).name();
    // A device the user may not open cannot be asked; one whose family's question makes it
    // restart (the boot-loader hand-over) must never be asked by a look at the devices.
    if (info.accessDenied || familyOfDevice(info.vendorId, info.productId).probeRestartsDevice()) {
      devices.push_back(std::move(device));
      continue;
    }
    SilentFrontEnd quiet;
    UpdateState state;
    Ports ports{machine.bus,      machine.notices, machine.clock, machine.debug,
                machine.language, quiet,           machine.files};
    {
      QueueDialogLoop loop;  // before the dialog: a notice may reach it until the dialog is gone
      UpdateDialog dlg(ports, state);
      dlg.link.restrictTo({info.path, {}});
      UpdateRun run(dlg, loop);
      run.start();
      run.end();
    }
    device.probed = true;
    device.ready = quiet.ready;
    const UnitFacts unit = factsOf(state);
    device.unit = unit;
    const ProtocolFamily& family = familyOf(unit);
    device.kind = family.kindAfterProbe(unit, device.kind);
    if (const auto layout = family.layoutName(unit)) {
      device.layout = std::string(*layout);
    }
    device.interrupted = updateInterrupted(unit);
    if (const auto version = family.deviceVersion(unit); version && !device.interrupted) {
      device.versionWord = unit.deviceVersion;
      device.version = version->text();
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace vantix
