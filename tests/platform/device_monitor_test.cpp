// SPDX-License-Identifier: MIT
#include "platform/linux/device_monitor.h"

#include <gtest/gtest.h>

namespace vantix {
namespace {

TEST(DeviceMonitorTest, DeviceEventsGiveTheirNotices) {
  using Notices = std::vector<std::uint32_t>;
  struct Case {
    const char* subsystem;
    const char* devtype;
    const char* action;
    Notices notices;
  };
  const Case cases[] = {
      {"hidraw", "", "add", {kDeviceArrival, kDevNodesChanged}},
      {"hidraw", "", "remove", {kDeviceRemoveComplete, kDevNodesChanged}},
      {"hidraw", "", "change", {}},
      {"usb", "usb_device", "add", {kDevNodesChanged}},
      {"usb", "usb_device", "remove", {kDevNodesChanged}},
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
