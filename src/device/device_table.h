// SPDX-License-Identifier: MIT
// The devices the updater serves: vendor and product identifiers, the family flags each one
// selects and what kind of device it is. One table drives discovery, the device list, the
// emulated devices and the generated udev rules; the protocol families claim their devices
// from the flags discovery sets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vantix {

/// The controllers' and receivers' USB vendor identifier (set at build time).
inline constexpr std::uint16_t MakerVendorId = VANTIX_MAKER_VENDOR_ID;
/// The boot loader a 2007-product device restarts into answers under this vendor.
inline constexpr std::uint16_t BootLoaderVendorId = 0x0483;

/// Family flags as bits, for tables; the shared state holds them as five words.
enum FamilyBit : unsigned {
  kFam3208 = 1u << 0,
  kFam3209 = 1u << 1,
  kFam2007 = 1u << 2,
  kFam320A = 1u << 3,
  kFam3109 = 1u << 4,
};

struct DeviceRow {
  std::uint16_t vendorId;
  std::uint16_t productId;
  unsigned flags;              ///< FamilyBit set discovery leaves after clearing all five
  bool onlyWhileFam2007Clear;  ///< accepted only while the fam2007 flag is 0
  std::string_view
      productLine;        ///< the product line the device belongs to ("3209"), as lists name it
  std::string_view kind;  ///< what the device is, as the device lists and records say
};

inline constexpr auto kDeviceTable = std::to_array<DeviceRow>({
    {BootLoaderVendorId, 0x5750, 0, false, "default", "packet_boot_loader"},
    {MakerVendorId, 0x5750, 0, false, "default", "packet_boot_loader"},
    {MakerVendorId, 0x3208, kFam3208, false, "3208", "jl_controller"},
    {MakerVendorId, 0x3209, kFam3209, false, "3209", "rom_controller"},
    {MakerVendorId, 0x320A, kFam320A | kFam3209 | kFam2007, false, "320A",
     "rom_controller_with_loader"},
    {MakerVendorId, 0x3109, kFam3109, false, "3109", "receiver"},
    {MakerVendorId, 0x2007, kFam2007, true, "2007", "handover_controller"},
});

/// True for the ids whose probe sends a request to the USB device itself rather than a HID
/// report: the 2007 boot-loader hand-over asks for the indexed strings (the probe tries 3208,
/// 3109 and 3209 first, so a 320A device never gets there). Only these need their USB device
/// node opened; every served id needs its HID interface.
inline constexpr bool sendsUsbRequest(const DeviceRow& entry) {
  return (entry.flags & kFam2007) != 0 && (entry.flags & (kFam3208 | kFam3109 | kFam3209)) == 0;
}

/// Adds a row for a family that is not built in (a family of the tests' own). Rows are added
/// before any device is looked for; a row for ids the table has already is not added.
void addDeviceRow(const DeviceRow& entry);

/// The table entry for a vendor and product, whether or not the 2007 rule lets it in now.
std::optional<DeviceRow> findDeviceRow(std::uint16_t vendorId, std::uint16_t productId);

/// Every row: the built-in ones, then those added.
std::vector<DeviceRow> deviceRows();

}  // namespace vantix
