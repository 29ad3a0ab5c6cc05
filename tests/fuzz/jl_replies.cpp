// SPDX-License-Identifier: MIT
// The jl command exchange as the 3208 worker reads its replies: the jl procedure on a jl
// product, the boot path on a boot loader, the normal path, and a jl update whose device
// leaves and comes back in its boot loader (handled by the dialog's own device-change
// handler). Each device is an emulated jl model behind a fuzz channel, on the virtual clock;
// start-up (discovery and the probe's identity exchange) runs first. The input chooses the
// road, the device's layout, the image, the user's answer and whether the device falls silent,
// then runs the wire.
//
// Oracles: on an honest wire, a success message means the device holds the image where its
// layout wants it (and the version word, with its beta half, where the road writes one); on
// any wire, an image refused for its product code or cancelled by the user reaches no device
// unless the user has confirmed an image since.
#include <cstdint>

#include "app/dialog_loop.h"
#include "device/device_table.h"
#include "jl/jl_context.h"
#include "jl/jl_update.h"
#include "sim/jl_device.h"
#include "update_run.h"

using namespace vantix;

namespace {

constexpr const char* kWrongImageText = "文件选择错误，请重试";
constexpr std::uint16_t kJlStates[] = {0x3013, 0x3012, 0x6008};
constexpr std::uint32_t kBlockSizes[] = {4096, 1024, 256, 64};
constexpr std::uint32_t kSkips[] = {0, 0, 64, 100};
/// Where the boot-path and normal-path models keep the application, and their flash size.
constexpr std::uint32_t kBootWriteBase = 0x08014000;
constexpr std::uint32_t kBootFlashSize = 0x2000;

enum class Road { JlProcedure, BootPath, NormalPath, JlThenBootLoader };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in({data, size});
  const std::uint8_t choice = in.byte();
  const auto road = static_cast<Road>(choice % 4);
  const bool cancel = (choice & 0x04) != 0;

  sim::JlProductConfig product;
  product.stateWord = kJlStates[(choice >> 3) % 3];
  product.blockSize = kBlockSizes[(choice >> 5) % 4];
  product.skip = kSkips[in.byte() % 4];
  // Memories just large enough for the images the input makes: a fresh device per run is cheap.
  product.memorySize = kBootFlashSize;
  sim::JlBootConfig bootConfig;
  bootConfig.flashSize = kBootFlashSize;
  sim::JlBootConfig normalConfig = sim::jlNormalConfig();
  normalConfig.flashSize = kBootFlashSize;
  const std::uint8_t pidChoice = in.byte();
  const std::uint32_t pid = pidChoice < 0xC0 ? *product.stateWord : kJlStates[pidChoice % 3];
  const sim::JlImageRecipe recipe = fuzz::imageFromInput(in, 700, pid);
  const std::vector<std::uint8_t> payload = fuzz::announcedPayload(recipe);

  QueueDialogLoop loop;
  test::SimUpdater u;
  auto wire = std::make_shared<fuzz::FuzzChannel::Wire>(in, 2000, nullptr);
  if ((pidChoice & 0x20) != 0) {
    wire->silentAfter = in.le16() % 512;
  }
  auto channelTo = [&wire](std::shared_ptr<sim::DeviceModel> model) {
    return std::make_shared<fuzz::FuzzChannel>(std::move(model), wire);
  };

  std::shared_ptr<sim::JlProductDevice> jl;
  std::shared_ptr<sim::JlBootDevice> boot;
  if (road == Road::JlProcedure || road == Road::JlThenBootLoader) {
    jl = sim::makeJlDevice(product);
  } else {
    boot = road == Road::BootPath ? sim::makeJlBootDevice(bootConfig)
                                  : sim::makeJlNormalDevice(normalConfig);
  }
  const std::string firstPath =
      u.bus().plug(MakerVendorId, 0x3208, jl ? channelTo(jl) : channelTo(boot));

  // The refusal oracle: chunk writes seen when the image was refused or cancelled, until an
  // image is confirmed.
  std::optional<int> writesAtRefusal;
  auto chunkWrites = [&] {
    return (jl ? jl->chunkWrites() : 0) + (boot ? boot->chunkWrites() : 0);
  };
  u.files().add(fuzz::kImagePath, sim::buildJlImage(recipe));
  u.ui().queueFile(fuzz::kImagePath);
  u.ui().queueFile(fuzz::kImagePath);
  u.ui().setMessageBoxHandler([&](const test::MessageBoxRecord& box) {
    if (box.text == kWrongImageText) {
      writesAtRefusal = chunkWrites();
    }
    if (box.buttons == MessageBoxButtons::OkCancel) {
      // The user's Cancel refuses the image as much as a failed check does.
      if (cancel) {
        writesAtRefusal = chunkWrites();
        return MessageBoxAnswer::Cancel;
      }
      writesAtRefusal.reset();
      return MessageBoxAnswer::Ok;
    }
    return MessageBoxAnswer::Ok;
  });

  fuzz::startUpAndUpdate(u, loop, runJlUpdate);
  if (road == Road::JlThenBootLoader) {
    // The device leaves, and comes back in its boot loader with the same identity; the
    // notices reach the dialog's own handler through its loop.
    u.bus().unplug(firstPath);
    loop.runPending();
    boot = sim::makeJlBootDevice(bootConfig);
    u.bus().plug(MakerVendorId, 0x3208, channelTo(boot));
    loop.runPending();
    for (int turn = 0; turn < 8 && u.dlg.workerRunning(); ++turn) {
      u.dlg.waitForWorker(std::chrono::hours(1));
      loop.runPending();
    }
    fuzz::require(!u.dlg.workerRunning(), "the resumed worker does not end");
  }

  fuzz::traceRun(u);
  if (writesAtRefusal) {
    fuzz::require(chunkWrites() == *writesAtRefusal, "a refused image was sent to a device");
  }
  if (fuzz::boxesWith(u.ui(), fuzz::kSuccessText) == 0 || wire->forged) {
    return 0;
  }
  const std::uint32_t versionWord = recipe.version | (std::uint32_t{recipe.beta} << 16);
  if (boot && boot->chunkWrites() > 0) {
    // The normal path keeps the version word in the flash, inside the application's area (at
    // 0x34 from its start), programmed over what is there: those four bytes are the road's,
    // and only a version word kept outside the flash is compared.
    std::vector<std::uint8_t> flash = boot->flash(kBootWriteBase, payload.size());
    std::vector<std::uint8_t> expected = payload;
    const std::uint32_t versionAddress = jlContext(u.dlg).addresses.versionAddress;
    const bool versionInImage =
        versionAddress >= kBootWriteBase && versionAddress - kBootWriteBase < payload.size();
    if (versionInImage) {
      const std::size_t at = versionAddress - kBootWriteBase;
      const std::size_t end = std::min<std::size_t>(at + 4, payload.size());
      std::fill(flash.begin() + static_cast<std::ptrdiff_t>(at),
                flash.begin() + static_cast<std::ptrdiff_t>(end), 0);
      std::fill(expected.begin() + static_cast<std::ptrdiff_t>(at),
                expected.begin() + static_cast<std::ptrdiff_t>(end), 0);
    }
    fuzz::require(flash == expected, "success, but the boot loader does not hold the image");
    const bool versionInFlash =
        versionAddress >= kBootWriteBase && versionAddress - kBootWriteBase < kBootFlashSize;
    fuzz::require(versionInFlash || boot->word(versionAddress) == versionWord,
                  "success, but the version word is not the image's");
  } else {
    fuzz::require(jl != nullptr, "success, but nothing was sent");
    const std::vector<std::uint8_t> sent(
        payload.begin() + std::min<std::size_t>(product.skip, payload.size()), payload.end());
    fuzz::require(jl->memory(0, sent.size()) == sent,
                  "success, but the jl device does not hold the image");
  }
  return 0;
}
