// SPDX-License-Identifier: MIT
#include "session/unit_facts.h"

#include "device/discovery.h"
#include "device/hid_link.h"

namespace vantix {

// Takes plain-value snapshots of one unit: from the shared words, from those words plus the link's
// path and port, or from a listed pair of ids alone.
UnitFacts factsOf(const UpdateState& state) {
  UnitFacts unit;
  unit.fam3208 = state.fam3208;
  unit.fam3209 = state.fam3209;
  unit.fam2007 = state.fam2007;
  unit.fam320A = state.fam320A;
  unit.fam3109 = state.fam3109;
  // Read once so both halves come from the same value: 0x12345750 splits into vendor 0x1234 and
  // product 0x5750.
  const std::uint32_t ids = state.acceptedIds;
  unit.vendorId = static_cast<std::uint16_t>(ids >> 16);
  unit.productId = static_cast<std::uint16_t>(ids & 0xFFFF);
  unit.deviceVersion = state.deviceVersion;
  unit.gamepadType = state.gamepadType;
  unit.deviceVariant = state.deviceVariant;
  unit.targetKind = state.targetKind;
  unit.bootFlag = state.bootFlag;
  unit.transferPending = state.transferPending;
  unit.firmwareErased = state.firmwareErased;
  return unit;
}

UnitFacts factsOf(const UpdateState& state, const DeviceLink& link) {
  UnitFacts unit = factsOf(state);
  unit.path = link.devicePath();
  unit.port = link.devicePort();
  return unit;
}

UnitFacts listedUnit(std::uint16_t vendorId, std::uint16_t productId) {
  UnitFacts unit;
  // Assigns only the FamilyWords base; deviceVersion stays kVersionUnknown and the other answers
  // stay 0.
  static_cast<FamilyWords&>(unit) = familyWordsOf(vendorId, productId);
  unit.vendorId = vendorId;
  unit.productId = productId;
  return unit;
}

}  // namespace vantix
