// SPDX-License-Identifier: MIT
#include "device/discovery.h"

#include "common/format.h"
#include "device/device_table.h"
#include "device/family_flags.h"
#include "device/hid_link.h"

namespace vantix {
namespace {

/// Rows added for families that are not built in. Added before any search, read after.
std::vector<DeviceRow>& addedRows() {
  // Built on the first call, so rows can be added at any point of start-up. No lock guards it,
  // which is why adding has to be finished before searches begin.
  static std::vector<DeviceRow> rows;
  return rows;
}

}  // namespace

void addDeviceRow(const DeviceRow& entry) {
  // The lookup covers built-in and added rows alike, so the first row for a pair of ids stays and
  // a later one is dropped silently.
  if (!findDeviceRow(entry.vendorId, entry.productId)) {
    addedRows().push_back(entry);
  }
}

std::optional<DeviceRow> findDeviceRow(std::uint16_t vendorId, std::uint16_t productId) {
  for (const DeviceRow& entry : kDeviceTable) {
    if (entry.vendorId == vendorId && entry.productId == productId) {
      return entry;
    }
  }
  for (const DeviceRow& entry : addedRows()) {
    if (entry.vendorId == vendorId && entry.productId == productId) {
      return entry;
    }
  }
  return std::nullopt;
}

std::vector<DeviceRow> deviceRows() {
  std::vector<DeviceRow> rows(kDeviceTable.begin(), kDeviceTable.end());
  rows.insert(rows.end(), addedRows().begin(), addedRows().end());
  return rows;
}

std::optional<HidInterfaceInfo> closedServedDevice(HidBus& bus) {
  for (const HidInterfaceInfo& info : bus.enumerate()) {
    // Both conditions count: a closed interface of some unrelated device is no reason to report
    // anything.
    if (info.accessDenied && findDeviceRow(info.vendorId, info.productId)) {
      return info;
    }
  }
  return std::nullopt;
}

bool acceptsDevice(std::uint16_t vendorId, std::uint16_t productId, bool fam2007) {
  const auto entry = findDeviceRow(vendorId, productId);
  // With the flag set, product 0x2007 is refused, while 0x320A still passes because its row does
  // not carry the restriction.
  return entry && !(entry->onlyWhileFam2007Clear && fam2007);
}

FamilyWords familyWordsOf(std::uint16_t vendorId, std::uint16_t productId) {
  FamilyWords words;
  // Under any other vendor, including the boot loader's, all words stay 0, even if an added row
  // for those ids has flags.
  if (vendorId != MakerVendorId) {
    return words;
  }
  const auto entry = findDeviceRow(vendorId, productId);
  const unsigned bits = entry ? entry->flags : 0;
  words.fam3208 = (bits & kFam3208) ? 1 : 0;
  words.fam3209 = (bits & kFam3209) ? 1 : 0;
  words.fam2007 = (bits & kFam2007) ? 1 : 0;
  words.fam320A = (bits & kFam320A) ? 1 : 0;
  words.fam3109 = (bits & kFam3109) ? 1 : 0;
  return words;
}

std::vector<ServedDevice> listServedDevices(HidBus& bus, bool fam2007) {
  std::vector<ServedDevice> served;
  for (const HidInterfaceInfo& info : bus.enumerate()) {
    if (acceptsDevice(info.vendorId, info.productId, fam2007)) {
      served.push_back({info, familyWordsOf(info.vendorId, info.productId)});
    }
  }
  return served;
}

void setFamilyFlags(FamilyFlags& flags, std::uint16_t vendorId, std::uint16_t productId) {
  const FamilyWords words = familyWordsOf(vendorId, productId);
  // Ids 0x0483 and 0x5750 are kept as 0x04835750. The cast widens the vendor before the shift,
  // which would otherwise be done in a signed int.
  flags.acceptedIds = (std::uint32_t{vendorId} << 16) | productId;
  flags.fam3208 = words.fam3208;
  flags.fam3209 = words.fam3209;
  flags.fam2007 = words.fam2007;
  flags.fam320A = words.fam320A;
  flags.fam3109 = words.fam3109;
}

void endPassingOver2007(FamilyFlags& flags) {
  flags.fam2007 = 0;
}

std::optional<HidInterfaceInfo> DeviceLink::acceptedInterface(std::unique_ptr<HidHandle>& handle) {
  // The choice is copied once, so a restrictTo on another thread cannot change the criteria
  // halfway through the list.
  const DeviceChoice wanted = choice();
  for (const ServedDevice& served : listServedDevices(bus_, families_.fam2007 != 0)) {
    const HidInterfaceInfo& info = served.info;
    if (!wanted.matches(info)) {
      continue;
    }
    // The identification open: an interface that cannot be opened is passed over.
    std::unique_ptr<HidHandle> opened = bus_.open(info.path, HidAccess::ReadWrite);
    if (!opened) {
      continue;
    }
    // `handle` is touched only on success; after a fruitless search the caller's handle is as it
    // was.
    handle = std::move(opened);
    return info;
  }
  return std::nullopt;
}

int DeviceLink::scanInterfaces(std::unique_ptr<HidHandle>& handle) {
  const std::optional<HidInterfaceInfo> info = acceptedInterface(handle);
  if (!info) {
    return 0;
  }
  // This must come before the port is stored, because setDevicePath clears devicePort_.
  setDevicePath(info->path);
  {
    std::lock_guard lock(handleMutex_);
    devicePort_ = info->portPath;
  }
  debugLine(debug_, "m_DevicePath:%s\n", info->path.c_str());
  // Taking a 0x2007 device sets fam2007 here, so the next search already passes that product over.
  // The word goes back to 0 when a device whose row lacks the flag is taken, or through
  // endPassingOver2007.
  setFamilyFlags(families_, info->vendorId, info->productId);
  return 1;
}

bool DeviceLink::listsAcceptedDevice() {
  // The interface is really opened, as in a true search, and closed again when this local handle
  // goes out of scope.
  std::unique_ptr<HidHandle> handle;
  return acceptedInterface(handle).has_value();
}

int DeviceLink::findDevice() {
  std::unique_ptr<HidHandle> handle;
  const int accepted = scanInterfaces(handle);
  // Registration is asked for once, after the first search and whatever its outcome, so a device
  // plugged in later can still be noticed.
  if (noticesRegistered_ == 0) {
    registerDeviceChange();
    noticesRegistered_ = 1;
  }
  if (accepted != 0) {
    found_ = 1;
    // The identification handle is let go here; openDevice opens its own pair by path.
    handle.reset();
    return 1;
  }
  found_ = 0;
  return 0;
}

}  // namespace vantix
