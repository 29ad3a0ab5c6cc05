// SPDX-License-Identifier: MIT
// Discovery: the first HID interface, in enumeration order, of a device the updater serves
// becomes the link's device, and its vendor and product select the family flags.
//
// The 2007 rule: a device of product 0x2007 is passed over while the fam2007 flag is set, so
// after a 2007 (or 320A) device has been told to restart in its boot loader, only the device
// under its new identity can be found.
#pragma once

#include <cstdint>
#include <optional>

#include "ports/hid.h"

namespace vantix {

struct FamilyFlags;

/// The first interface `bus` lists of a device the updater serves that this user may not open
/// (a device that looks like none to discovery until its permissions are fixed); nothing when
/// every served device can be opened.
std::optional<HidInterfaceInfo> closedServedDevice(HidBus& bus);

/// Whether discovery accepts vendor and product, given the fam2007 flag as it is now.
bool acceptsDevice(std::uint16_t vendorId, std::uint16_t productId, bool fam2007);

/// Clears all five family flags, then sets those the vendor and product select.
void setFamilyFlags(FamilyFlags& flags, std::uint16_t vendorId, std::uint16_t productId);

}  // namespace vantix
