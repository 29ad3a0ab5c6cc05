// SPDX-License-Identifier: MIT
#include "sim/emulated_models.h"

#include <algorithm>

#include "common/bytes.h"
#include "device/device_table.h"
#include "sim/handover_device.h"
#include "sim/image_builder.h"
#include "sim/jl_device.h"
#include "sim/packet_device.h"
#include "sim/receiver_device.h"
#include "sim/rom_device.h"
#include "sim/rom_image_builder.h"

namespace vantix::sim {
namespace {

/// How much of an emulated memory a read-back gives.
constexpr std::size_t kReadBackLength = 0x40000;

/// `romBase`: where the device's layout puts block 0.
EmulatedDevice romModel(RomDeviceConfig config, std::uint32_t romBase) {
  auto device = std::make_shared<RomDevice>(config);
  return {{},
          0,
          0,
          device,
          [device, romBase] { return device->flash(romBase, kReadBackLength); },
          // A transfer erases its deferred block first and again last.
          [device] { return (device->mostErasesOfOnePage() + 1) / 2; }};
}

/// A device that hands its update to the jl device `jl` (itself, or the one it comes back as):
/// what it holds is the jl device's memory.
EmulatedDevice handsToJl(std::shared_ptr<DeviceModel> model, std::shared_ptr<JlProductDevice> jl) {
  return {{},
          0,
          0,
          std::move(model),
          [jl] { return jl->memory(0, kReadBackLength); },
          [jl] { return jl->mostErasesOfOneAddress(); }};
}

EmulatedDevice bootModel(std::shared_ptr<JlBootDevice> device) {
  return {{},
          0,
          0,
          device,
          [device] { return device->flash(0x08014000, kReadBackLength); },
          [device] { return device->mostErasesOfOneAddress(); }};
}

/// A ROM image of `blocks` blocks and its block data, which the flash holds from block 0 on.
/// From block `paddedFrom` on its blocks are zero padding, as real images are: all those
/// blocks have the same checksum, so a device that falls silent among them would leave a
/// matching reply behind.
SampleImage romSample(std::uint32_t piecesPerBlock, std::uint32_t blocks, std::uint32_t paddedFrom,
                      std::uint16_t version) {
  RomImageRecipe recipe = RomImageRecipe::forLayout(piecesPerBlock, blocks);
  recipe.version = version;
  const std::size_t blockSize = 64u * piecesPerBlock;
  recipe.data = patternPayload(blockSize * blocks, 5);
  std::fill(recipe.data.begin() + static_cast<std::ptrdiff_t>(blockSize * paddedFrom),
            recipe.data.end(), 0);
  writeLe16(recipe.data, kRomAppVersionOffset, recipe.version);
  const std::vector<std::uint8_t> file = buildRomImage(recipe);
  return {file, {file.begin() + 64 + 4 * static_cast<std::ptrdiff_t>(blocks), file.end()}};
}

enum class AppVersion {
  None,     ///< the payload is a pattern throughout
  Kept,     ///< the application holds the image's version word
  Written,  ///< left erased: the update writes the version word there
};

std::vector<std::uint8_t> headerImage(std::uint16_t version, std::uint16_t beta, std::size_t length,
                                      AppVersion appVersion = AppVersion::None) {
  JlImageRecipe recipe;
  recipe.version = version;
  recipe.beta = beta;
  recipe.eraseAddress = 0x08014000;
  recipe.payload = patternPayload(length, 7);
  if (appVersion == AppVersion::Kept) {
    recipe = keepingItsVersion(recipe);
  } else if (appVersion == AppVersion::Written) {
    writeLe32(recipe.payload, kJlAppVersionOffset, 0xFFFFFFFF);
  }
  return buildJlImage(recipe);
}

/// What a jl image's payload is in the samples.
JlImageRecipe jlSampleRecipe(std::uint16_t version) {
  JlImageRecipe jl;
  jl.version = version;
  jl.payload = patternPayload(10000, 4);
  return jl;
}

SampleImage packetSample(std::uint16_t version) {
  JlImageRecipe packet;
  packet.version = version;
  packet.payload = patternPayload(1000, 3);
  return {buildJlImage(packet), packet.payload};
}

SampleImage jlSample(std::uint16_t version) {
  const JlImageRecipe jl = keepingItsVersion(jlSampleRecipe(version));
  return {buildJlImage(jl), jl.payload};
}

std::vector<std::uint8_t> romDemo(std::uint32_t piecesPerBlock, std::uint32_t blocks) {
  RomImageRecipe recipe = RomImageRecipe::forLayout(piecesPerBlock, blocks);
  recipe.version = 0x0112;
  return buildRomImage(recipe);
}

/// 3.00: an upgrade over the packet device's 2.72, and above its version floor.
std::vector<std::uint8_t> packetDemo() {
  return headerImage(300, 0, 16 * 1024);
}

std::vector<std::uint8_t> jlDemo() {
  return headerImage(0x0112, 0, 24 * 1024, AppVersion::Kept);
}

/// A packet device behind the 2007 controller's hand-over to its boot loader.
EmulatedDevice handOverModel() {
  auto packet = std::make_shared<PacketDevice>();
  auto loader = std::make_shared<HandOverLoader>(0x0184, 0x0110, packet);
  return {{},
          0,
          0,
          std::make_shared<HandOverDevice>(loader),
          [packet] { return packet->image(); },
          [packet] { return packet->startRequests(); }};
}

EmulatedDevice packetModel() {
  auto device = std::make_shared<PacketDevice>();
  return {{},
          0,
          0,
          device,
          [device] { return device->image(); },
          [device] { return device->startRequests(); }};
}

EmulatedDevice receiverModel() {
  auto jl = makeJlDevice();
  ReceiverConfig config;
  config.returnsAs = jl;
  return handsToJl(makeReceiverDevice(config), jl);
}

const EmulatedModel* findModel(const std::string& name) {
  const auto& models = emulatedModels();
  const auto found =
      std::find_if(models.begin(), models.end(),
                   [&name](const EmulatedModel& model) { return name == model.name; });
  return found == models.end() ? nullptr : &*found;
}

}  // namespace

const std::vector<EmulatedModel>& emulatedModels() {
  static const std::vector<EmulatedModel> models{
      {"rom", 0x3209, [] { return romModel(RomDeviceConfig::standard(), 0); },
       // The deferred block and all after it are padding.
       [](std::uint16_t version) { return romSample(8, 40, 16, version); },
       [] { return romDemo(8, 40); }, 0x0112, 0x0100},
      {"rom-0183", 0x3209, [] { return romModel(RomDeviceConfig::rom0183(), 0x08003400); },
       // The deferred block is block 1.
       [](std::uint16_t version) { return romSample(16, 40, 1, version); },
       [] { return romDemo(16, 16); }, 0x0112, 0x0100},
      // 5.12, above the version floor of the emulated device (1.37); 2.00 is older, above it too.
      {"packet", 0x5750, packetModel, packetSample, packetDemo, 0x0200, 200},
      {"jl", 0x3208,
       [] {
         auto device = makeJlDevice();
         return handsToJl(device, device);
       },
       jlSample, jlDemo, 0x0112, 200},
      {"jl-boot", 0x3208, [] { return bootModel(makeJlBootDevice()); }, jlSample,
       [] { return headerImage(0x0112, 2, 24 * 1024, AppVersion::Kept); }, 0x0112, 200},
      {"jl-normal", 0x3208, [] { return bootModel(makeJlNormalDevice()); },
       [](std::uint16_t version) {
         // The device in its normal firmware keeps its version word inside the application,
         // at 0x08014034; the image leaves those four bytes erased for it.
         JlImageRecipe jl = jlSampleRecipe(version);
         std::fill_n(jl.payload.begin() + 0x34, 4, 0xFF);
         std::vector<std::uint8_t> onDevice = jl.payload;
         writeLe32(onDevice, 0x34, jl.version);
         return SampleImage{buildJlImage(jl), onDevice};
       },
       [] { return headerImage(0x0112, 2, 24 * 1024, AppVersion::Written); }, 0x0112, 200},
      {"receiver", 0x3109, receiverModel, jlSample, jlDemo, 0x0112, 200},
      {"handover", 0x2007, handOverModel, packetSample, packetDemo, 0x0200, 200},
  };
  return models;
}

const std::vector<std::string>& emulatedModelNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const EmulatedModel& model : emulatedModels()) {
      all.emplace_back(model.name);
    }
    return all;
  }();
  return names;
}

std::optional<EmulatedDevice> makeEmulatedDevice(const std::string& name) {
  const EmulatedModel* model = findModel(name);
  if (model == nullptr) {
    return std::nullopt;
  }
  EmulatedDevice device = model->make();
  device.name = name;
  device.vendorId = MakerVendorId;
  device.productId = model->productId;
  return device;
}

SampleImage sampleImageFor(const std::string& name, SampleAge age) {
  const EmulatedModel* model = findModel(name);
  if (model == nullptr) {
    return {};
  }
  switch (age) {
    case SampleAge::Newer:
      return model->sample(model->sampleVersion);
    case SampleAge::Same:
      return model->sample(kEmulatedUnitVersion);
    case SampleAge::Older:
      return model->sample(model->olderVersion);
  }
  return {};
}

std::vector<std::uint8_t> demoImageFor(const std::string& name) {
  const EmulatedModel* model = findModel(name);
  return model == nullptr ? std::vector<std::uint8_t>{} : model->demo();
}

}  // namespace vantix::sim
