// SPDX-License-Identifier: MIT
// UnitFacts: what is known of one unit, as a plain value: the interface discovery listed it at,
// the family words its ids select, and what asking it taught (its version, layout variant, jl
// kind, whether it answered from its boot loader). A probe learns into the link's words; the
// dialog keeps the facts of the unit it probed, and an update binds the facts of its unit when
// the person clicks, so what it reads later is its own unit's, whatever else is plugged in,
// listed or probed meanwhile. The families judge a unit from these facts.
#pragma once

#include <cstdint>
#include <string>

#include "device/family_flags.h"
#include "session/update_state.h"

namespace vantix {

class DeviceLink;

struct UnitFacts : FamilyWords {
  std::string path;  ///< the interface it was listed at
  std::string port;  ///< where it is plugged in; empty where the bus gives no ports
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint32_t deviceVersion = kVersionUnknown;  ///< low half version, high half beta
  std::uint32_t gamepadType = 0;                  ///< device type byte of its version reply
  std::uint32_t deviceVariant = 0;                ///< its ROM layout's variant
  std::uint32_t targetKind = 0;                   ///< 0..3: which jl product it told
  std::uint32_t bootFlag = 0;                     ///< 1: it answered from its boot loader
  std::uint32_t transferPending = 0;              ///< 1: its jl transfer has not finished
  std::uint32_t firmwareErased = 0;  ///< 1: it told the version of erased memory (see UpdateState)
};

/// The facts the words hold now (no interface: path and port empty).
UnitFacts factsOf(const UpdateState& state);
/// The facts the words hold now, of the device the link holds (its path and port).
UnitFacts factsOf(const UpdateState& state, const DeviceLink& link);
/// A unit as discovery lists it, before anything was asked.
UnitFacts listedUnit(std::uint16_t vendorId, std::uint16_t productId);

}  // namespace vantix
