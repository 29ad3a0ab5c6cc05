// SPDX-License-Identifier: MIT
#include "device/discovery.h"

#include "app/update_state.h"
#include "common/format.h"
#include "device/family_table.h"
#include "device/hid_link.h"
#include "ports/user_interface.h"

namespace vantix {

bool acceptsDevice(std::uint16_t vendorId, std::uint16_t productId, bool fam2007) {
  const auto entry = findFamily(vendorId, productId);
  return entry && !(entry->onlyWhileFam2007Clear && fam2007);
}

void setFamilyFlags(UpdateState& state, std::uint16_t vendorId, std::uint16_t productId) {
  state.fam3208 = 0;
  state.fam3209 = 0;
  state.fam2007 = 0;
  state.fam320A = 0;
  state.fam3109 = 0;
  if (vendorId != MakerVendorId) {
    return;
  }
  const auto entry = findFamily(vendorId, productId);
  const unsigned flags = entry ? entry->flags : 0;
  state.fam3208 = (flags & kFam3208) ? 1 : 0;
  state.fam3209 = (flags & kFam3209) ? 1 : 0;
  state.fam2007 = (flags & kFam2007) ? 1 : 0;
  state.fam320A = (flags & kFam320A) ? 1 : 0;
  state.fam3109 = (flags & kFam3109) ? 1 : 0;
}

int CHid::ScanInterfaces(std::unique_ptr<HidHandle>& handle) {
  for (const HidInterfaceInfo& info : bus_.enumerate()) {
    if (!acceptsDevice(info.vendorId, info.productId, state_.fam2007 != 0)) {
      continue;
    }
    // The identification open: an interface that cannot be opened is passed over.
    std::unique_ptr<HidHandle> opened = bus_.open(info.path, HidAccess::ReadWrite);
    if (!opened) {
      continue;
    }
    setDevicePath(info.path);
    debugLine(debug_, "m_DevicePath:%s\n", info.path.c_str());
    setFamilyFlags(state_, info.vendorId, info.productId);
    handle = std::move(opened);
    return 1;
  }
  return 0;
}

int CHid::FindDevice() {
  std::unique_ptr<HidHandle> handle;
  const int accepted = ScanInterfaces(handle);
  if (m_bNotifyRegistered == 0) {
    RegisterDeviceChange();
    m_bNotifyRegistered = 1;
  }
  if (accepted != 0) {
    m_bFound = 1;
    handle.reset();
    return 1;
  }
  m_bFound = 0;
  return 0;
}

void refreshUpdateButton(CHid& hid, const UpdateState& state, UserInterface& ui) {
  if (hid.FindDevice() == 0) {
    ui.enableControl(ControlId::UpdateButton, false);
    return;
  }
  if (state.transferPending == 0 && state.deviceVersion != kVersionUnknown) {
    ui.enableControl(ControlId::UpdateButton, true);
  }
}

}  // namespace vantix
