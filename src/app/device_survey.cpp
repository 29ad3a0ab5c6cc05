// SPDX-License-Identifier: MIT
#include "app/device_survey.h"

#include "app/silent_ui.h"
#include "app/update_dlg.h"
#include "common/format.h"
#include "device/discovery.h"
#include "device/family_table.h"
#include "session/image_selection.h"

namespace vantix {
namespace {

/// The version as users read it: hundredths with two decimals, and the beta when there is one.
/// ROM devices store their numbers digit-coded (0x0112 is 1.12).
std::string versionText(std::uint32_t word, NumberCoding coding) {
  const std::uint32_t version = codeNumber(static_cast<std::uint16_t>(word), coding);
  const std::uint32_t beta = codeNumber(static_cast<std::uint16_t>(word >> 16), coding);
  std::string text = formatText("%u.%02u", version / 100, version % 100);
  if (beta != 0) {
    text += formatText(" beta%u", beta);
  }
  return text;
}

}  // namespace

std::string_view deviceKind(std::uint16_t vendorId, std::uint16_t productId) {
  const std::optional<FamilyEntry> entry = findFamily(vendorId, productId);
  if (!entry) {
    return {};
  }
  if ((entry->flags & kFam3208) != 0) {
    return "jl_controller";
  }
  if ((entry->flags & kFam3109) != 0) {
    return "receiver";
  }
  if ((entry->flags & kFam320A) != 0) {
    return "rom_controller_with_loader";
  }
  if ((entry->flags & kFam3209) != 0) {
    return "rom_controller";
  }
  if ((entry->flags & kFam2007) != 0) {
    return "handover_controller";
  }
  return "packet_boot_loader";
}

std::vector<SurveyedDevice> surveyDevices(const Ports& machine) {
  std::vector<SurveyedDevice> devices;
  for (const HidInterfaceInfo& info : machine.bus.enumerate()) {
    const std::string_view kind = deviceKind(info.vendorId, info.productId);
    if (kind.empty() || (info.vendorId != MakerVendorId && info.vendorId != BootLoaderVendorId)) {
      continue;
    }
    SurveyedDevice device{info, kind, std::nullopt, std::nullopt, false, false};
    // A device the user may not open cannot be asked; one of the hand-over product would
    // restart in its boot loader when asked, which a look at the devices must never cause.
    if (info.accessDenied || kind == "handover_controller") {
      devices.push_back(std::move(device));
      continue;
    }
    SilentUi ui;
    UpdateState state;
    Ports ports{machine.bus, machine.notices, machine.clock, machine.debug, machine.language,
                ui,          machine.files};
    {
      UpdateDialog dlg(ports, state);
      dlg.link.restrictTo({info.path, {}});
      dlg.OnInitDialog();
      dlg.EndDialog();
    }
    device.probed = true;
    device.ready = ui.buttonEnabled;
    if (state.bootFlag != 0) {
      device.kind = "jl_boot_loader";
    }
    const std::uint32_t word = state.deviceVersion;
    if (word != kVersionUnknown && word != kVersionNone) {
      const bool rom = state.fam3209 != 0 || state.fam320A != 0;
      device.versionWord = word;
      device.version = versionText(word, rom ? NumberCoding::DigitCoded : NumberCoding::Plain);
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace vantix
