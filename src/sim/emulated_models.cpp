// SPDX-License-Identifier: MIT
#include "sim/emulated_models.h"

#include "device/family_table.h"
#include "sim/handover_device.h"
#include "sim/jl_device.h"
#include "sim/packet_device.h"
#include "sim/receiver_device.h"
#include "sim/rom_device.h"

namespace vantix::sim {
namespace {

/// How much of an emulated memory a read-back gives.
constexpr std::size_t kReadBackLength = 0x40000;

/// `romBase`: where the device's layout puts block 0.
EmulatedDevice romModel(const std::string& name, RomDeviceConfig config, std::uint32_t romBase) {
  auto device = std::make_shared<RomDevice>(config);
  return {name, MakerVendorId, 0x3209, device,
          [device, romBase] { return device->flash(romBase, kReadBackLength); },
          // A transfer erases its deferred block first and again last.
          [device] { return (device->mostErasesOfOnePage() + 1) / 2; }};
}

/// A device that hands its update to the jl device `jl` (itself, or the one it comes back as):
/// what it holds is the jl device's memory.
EmulatedDevice handsToJl(const std::string& name, std::uint16_t productId,
                         std::shared_ptr<DeviceModel> model, std::shared_ptr<JlProductDevice> jl) {
  return {name,
          MakerVendorId,
          productId,
          std::move(model),
          [jl] { return jl->memory(0, kReadBackLength); },
          [jl] { return jl->mostErasesOfOneAddress(); }};
}

EmulatedDevice bootModel(const std::string& name, std::shared_ptr<JlBootDevice> device) {
  return {name,
          MakerVendorId,
          0x3208,
          device,
          [device] { return device->flash(0x08014000, kReadBackLength); },
          [device] { return device->mostErasesOfOneAddress(); }};
}

}  // namespace

const std::vector<std::string>& emulatedModelNames() {
  static const std::vector<std::string> names{"rom",     "rom-0183",  "packet",   "jl",
                                              "jl-boot", "jl-normal", "receiver", "handover"};
  return names;
}

std::optional<EmulatedDevice> makeEmulatedDevice(const std::string& name) {
  if (name == "rom") {
    return romModel(name, RomDeviceConfig::standard(), 0);
  }
  if (name == "rom-0183") {
    return romModel(name, RomDeviceConfig::rom0183(), 0x08003400);
  }
  if (name == "packet") {
    auto device = std::make_shared<PacketDevice>();
    return EmulatedDevice{name,
                          MakerVendorId,
                          0x5750,
                          device,
                          [device] { return device->image(); },
                          [device] { return device->startRequests(); }};
  }
  if (name == "jl") {
    auto device = makeJlDevice();
    return handsToJl(name, 0x3208, device, device);
  }
  if (name == "jl-boot") {
    return bootModel(name, makeJlBootDevice());
  }
  if (name == "jl-normal") {
    return bootModel(name, makeJlNormalDevice());
  }
  if (name == "receiver") {
    auto jl = makeJlDevice();
    ReceiverConfig config;
    config.returnsAs = jl;
    return handsToJl(name, 0x3109, makeReceiverDevice(config), jl);
  }
  if (name == "handover") {
    auto packet = std::make_shared<PacketDevice>();
    auto loader = std::make_shared<HandOverLoader>(0x0184, 0x0110, packet);
    return EmulatedDevice{name,
                          MakerVendorId,
                          0x2007,
                          std::make_shared<HandOverDevice>(loader),
                          [packet] { return packet->image(); },
                          [packet] { return packet->startRequests(); }};
  }
  return std::nullopt;
}

}  // namespace vantix::sim
