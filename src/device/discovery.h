// SPDX-License-Identifier: MIT
// Discovery lists the served devices connected now, each a value: its interface as the bus
// gives it (path, USB port, ids) and the family words its vendor and product select, in the
// bus's enumeration order. Which device a link takes is its choice from that list: the first
// one it may take and can open.
//
// The 2007 rule: a device of product 0x2007 is passed over while the fam2007 flag is set, so
// after a 2007 (or 320A) device has been told to restart in its boot loader, only the device
// under its new identity can be found.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "device/family_flags.h"
#include "ports/hid.h"

namespace vantix {

/// The first interface `bus` lists of a device the updater serves that this user may not open
/// (a device that looks like none to discovery until its permissions are fixed); nothing when
/// every served device can be opened.
std::optional<HidInterfaceInfo> closedServedDevice(HidBus& bus);

/// Whether discovery accepts vendor and product, given the fam2007 flag as it is now.
bool acceptsDevice(std::uint16_t vendorId, std::uint16_t productId, bool fam2007);

/// The family words a vendor and product select (none for a device the updater does not
/// serve).
FamilyWords familyWordsOf(std::uint16_t vendorId, std::uint16_t productId);

/// A served device as discovery lists it.
struct ServedDevice {
  HidInterfaceInfo info;
  FamilyWords family;
};

/// The served devices `bus` lists now, in its order (the 2007 rule applied with `fam2007`, the
/// link's word as it is now). One this user may not open is listed too, marked so by its
/// interface.
std::vector<ServedDevice> listServedDevices(HidBus& bus, bool fam2007);

/// The link takes a device: clears all five family flags, then sets those of its vendor and
/// product, and keeps its ids.
void setFamilyFlags(FamilyFlags& flags, std::uint16_t vendorId, std::uint16_t productId);

/// The 2007 rule ends: a 2007 device that did not restart in its boot loader is no longer
/// passed over, so it is found again (and asked again) when it is plugged in again.
void endPassingOver2007(FamilyFlags& flags);

}  // namespace vantix
