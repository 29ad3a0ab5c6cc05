// SPDX-License-Identifier: MIT
// Discovery on the machine's own HID bus: whatever the machine has (wine's virtual devices, a
// keyboard, a mouse), the search opens no interface of a device the updater does not serve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "device/device_table.h"
#include "device/hid_link.h"
#include "session/update_state.h"
#include "sim/sim_bus.h"
#include "support/recording_debug.h"
#include "support/virtual_clock.h"

#ifdef _WIN32
#include "platform/windows/win_hid_bus.h"
using SystemHidBus = vantix::WindowsHidBus;
#else
#include "platform/linux/hidraw_bus.h"
using SystemHidBus = vantix::LinuxHidBus;
#endif

namespace vantix {
namespace {

/// The machine's bus, keeping the paths it was asked to open.
class WatchedBus final : public HidBus {
 public:
  std::vector<HidInterfaceInfo> enumerate() override { return bus_.enumerate(); }
  std::unique_ptr<HidHandle> open(const std::string& path, HidAccess access) override {
    opened.push_back(path);
    return bus_.open(path, access);
  }
  std::vector<std::string> opened;

 private:
  SystemHidBus bus_;
};

TEST(SystemBusTest, DiscoveryOpensOnlyWhatItServes) {
  WatchedBus bus;
  test::VirtualClock clock;
  sim::SimBus notices(clock);
  test::RecordingDebugOutput debug;
  UpdateState state;
  DeviceLink hid(bus, notices, debug, state);

  std::vector<std::string> served;
  for (const HidInterfaceInfo& info : bus.enumerate()) {
    std::printf("HID interface %04x:%04x %s\n", info.vendorId, info.productId, info.path.c_str());
    if (findDeviceRow(info.vendorId, info.productId)) {
      served.push_back(info.path);
    }
  }
  const int found = hid.findDevice();
  for (const std::string& path : bus.opened) {
    EXPECT_NE(std::find(served.begin(), served.end(), path), served.end()) << path;
  }
  if (served.empty()) {
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(bus.opened.empty());
  }
}

}  // namespace
}  // namespace vantix
