// SPDX-License-Identifier: MIT
// The hidraw uevent as the bus reads it: the input is a uevent text, lines of KEY=VALUE. The
// HID_ID value is parsed as the bus parses udev's property, BUSNUM and DEVNUM as the sysfs
// numbers of the USB device behind the node, and SUBSYSTEM, DEVTYPE and ACTION give the
// notices the device monitor posts. Every value is an exact-size copy.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/linux/device_monitor.h"
#include "platform/linux/hidraw_report.h"

using namespace vantix;

namespace {

/// The three fields as the property is meant: hex digits only, each at most 0xFFFF.
std::optional<HidId> readHidIdPlainly(const std::string& value) {
  const std::size_t first = value.find(':');
  const std::size_t second = first == std::string::npos ? first : value.find(':', first + 1);
  if (second == std::string::npos) {
    return std::nullopt;
  }
  const std::string fields[3] = {value.substr(0, first),
                                 value.substr(first + 1, second - first - 1),
                                 value.substr(second + 1)};
  std::uint16_t numbers[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (fields[i].empty() ||
        fields[i].find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return std::nullopt;
    }
    const std::size_t digits = fields[i].find_first_not_of('0');
    if (digits != std::string::npos && fields[i].size() - digits > 4) {
      return std::nullopt;  // more than 16 bits
    }
    numbers[i] = static_cast<std::uint16_t>(std::stoul(fields[i], nullptr, 16));
  }
  return HidId{numbers[0], numbers[1], numbers[2]};
}

void checkHidId(const std::string& value) {
  const std::optional<HidId> id = parseHidId(value);
  const std::optional<HidId> plain = readHidIdPlainly(value);
  fuzz::require(id.has_value() == plain.has_value(), "HID_ID accepted against its form");
  if (!id) {
    return;
  }
  fuzz::require(
      id->bus == plain->bus && id->vendorId == plain->vendorId && id->productId == plain->productId,
      "HID_ID misread");
}

void checkDecimal(const std::string& bytes) {
  const std::optional<std::uint8_t> number = parseDecimalByte(bytes.c_str());
  if (!number) {
    return;
  }
  // sysfs hands out C strings: the value ends at the first NUL.
  const std::string value(bytes.c_str());
  fuzz::require(!value.empty() && value.find_first_not_of("0123456789") == std::string::npos,
                "a sysfs number with other characters");
  fuzz::require(std::stoul(value) == *number, "a sysfs number misread");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string subsystem;
  std::string devtype;
  std::string action;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t equals = line.find('=');
    const std::string_view key = line.substr(0, equals);
    // An exact-size copy of the value (a string_view is not terminated, as udev's are).
    const std::string value(equals == std::string_view::npos ? std::string_view{}
                                                             : line.substr(equals + 1));
    if (key == "HID_ID") {
      checkHidId(value);
    } else if (key == "BUSNUM" || key == "DEVNUM") {
      checkDecimal(value);
    } else if (key == "SUBSYSTEM") {
      subsystem = value;
    } else if (key == "DEVTYPE") {
      devtype = value;
    } else if (key == "ACTION") {
      action = value;
    } else {
      // A line without a known key is taken whole as each kind of value.
      const std::string whole(line);
      checkHidId(whole);
      checkDecimal(whole);
    }
  }
  const auto notices = noticesForDeviceEvent(subsystem, devtype, action);
  fuzz::require(notices.size() <= 2, "more notices than one event gives");
  fuzz::require(notices.empty() || action == "add" || action == "remove",
                "notices for an action that is neither add nor remove");
  return 0;
}
