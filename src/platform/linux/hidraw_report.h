// SPDX-License-Identifier: MIT
// Pure helpers of the hidraw bus: what the report descriptor says about report ids, how a
// report read from hidraw becomes the link's 65-byte input report, and the ids udev gives a
// HID device.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ports/hid.h"

namespace vantix {

/// True when the report descriptor holds a Report ID item (global item, tag 8: 0x85 with one
/// data byte). Such a device numbers every report, and hidraw hands out its input reports with
/// the id as byte 0; without one hidraw hands out the bare payload. Long items are stepped
/// over; parsing stops at an item cut short by the end of the descriptor.
bool descriptorUsesReportIds(std::span<const std::uint8_t> descriptor);

/// The link's input report from the bytes one hidraw read returned: byte 0 the report id (the
/// first byte read when the device numbers its reports, else 0), then up to 64 payload bytes,
/// zero-filled when the report is shorter and cut when it is longer.
InputReport normaliseInputReport(std::span<const std::uint8_t> bytes, bool numberedReports);

/// The bus type, vendor and product of a HID device.
struct HidId {
  std::uint16_t bus = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
};

/// Parses the HID_ID property of a hid device, "0003:00001209:00003209" (bus, vendor and
/// product in hex). Nothing when the text is not three hex fields of which vendor and product
/// fit 16 bits.
std::optional<HidId> parseHidId(std::string_view text);

/// Parses a sysfs number of a USB device (busnum, devnum): decimal digits only, at most 255.
/// Nothing for a null or empty text, any other character, or a larger value.
std::optional<std::uint8_t> parseDecimalByte(const char* text);

}  // namespace vantix
