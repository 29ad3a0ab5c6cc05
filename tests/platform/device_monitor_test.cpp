// SPDX-License-Identifier: MIT
#include "platform/linux/device_monitor.h"

#include <gtest/gtest.h>

namespace vantix {
namespace {

// A hidraw node gives its arrival or removal first and NodesChanged second, and the comparison
// checks that order. A whole USB device gives only NodesChanged. Interfaces, other subsystems and
// other actions give an empty list, so one plugging does not raise a notice for each interface.
TEST(DeviceMonitorTest, DeviceEventsGiveTheirNotices) {
  using Notices = std::vector<DeviceChange>;
  struct Case {
    const char* subsystem;
    const char* devtype;
    const char* action;
    Notices notices;
  };
  const Case cases[] = {
      {"hidraw", "", "add", {DeviceChange::Arrival, DeviceChange::NodesChanged}},
      {"hidraw", "", "remove", {DeviceChange::RemoveComplete, DeviceChange::NodesChanged}},
      {"hidraw", "", "change", {}},
      {"usb", "usb_device", "add", {DeviceChange::NodesChanged}},
      {"usb", "usb_device", "remove", {DeviceChange::NodesChanged}},
      {"usb", "usb_device", "bind", {}},
      {"usb", "usb_interface", "add", {}},
      {"input", "", "add", {}},
      {"", "", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(noticesForDeviceEvent(c.subsystem, c.devtype, c.action), c.notices)
        << c.subsystem << " " << c.devtype << " " << c.action;
  }
}

}  // namespace
}  // namespace vantix
