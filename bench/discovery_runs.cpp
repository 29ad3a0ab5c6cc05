// SPDX-License-Identifier: MIT
// Discovery over a machine with many HID interfaces: 63 that the updater does not serve
// (keyboards, mice, other makers' pads, the maker's own products it has no protocol for) and
// the one it serves, last in the enumeration.
#include <memory>

#include "bench/workspace.h"
#include "device/device_table.h"
#include "device/hid_link.h"
#include "platform/portable/real_clock.h"
#include "session/update_state.h"
#include "sim/rom_device.h"
#include "sim/scripted_model.h"
#include "sim/sim_bus.h"

namespace vantix::bench {
namespace {

constexpr int kInterfaces = 64;

class NullDebugOutput final : public DebugOutput {
 public:
  void write(std::string_view) override {}
};

void findDeviceAmong64(benchmark::State& state) {
  RealClock clock;
  sim::SimBus bus(clock);
  auto idle = std::make_shared<sim::ScriptedModel>();
  for (int i = 0; i < kInterfaces - 1; ++i) {
    // Every fourth one is the maker's, under a product the updater does not serve.
    const std::uint16_t vendor =
        i % 4 == 0 ? MakerVendorId : static_cast<std::uint16_t>(0x2000 + 0x111 * (i % 7));
    bus.plug(vendor, static_cast<std::uint16_t>(0x1000 + i), idle);
  }
  bus.plug(MakerVendorId, sim::kRomDeviceProductId, std::make_shared<sim::RomDevice>());

  UpdateState shared;
  NullDebugOutput debug;
  DeviceLink hid(bus, bus, debug, shared);
  for (auto _ : state) {
    if (hid.findDevice() != 1) {
      state.SkipWithError("the served device was not found");
      break;
    }
  }
}

}  // namespace

void registerDiscoveryBenchmarks() {
  spread(benchmark::RegisterBenchmark("discovery/find_device_64", findDeviceAmong64), repetitions())
      ->MinTime(0.05)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace vantix::bench
