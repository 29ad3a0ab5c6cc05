// SPDX-License-Identifier: MIT
// The ROM-command update as the worker reads the device's replies, with the image from the
// input: start-up (discovery and the identify exchange), then the worker on this thread,
// against an emulated ROM device (ordinary or 0x0183 layout) behind a fuzz channel, on the
// virtual clock. The input chooses the layout, the image's blocks, block size and zero
// padding, the user's answer and whether the device falls silent, then runs the wire.
//
// Oracle: on an honest wire, a success message means every block of the image is in the
// device's flash where the device's layout puts it.
#include <cstdint>
#include <optional>

#include "app/dialog_loop.h"
#include "common/bytes.h"
#include "device/device_table.h"
#include "rom/rom_image.h"
#include "rom/rom_update.h"
#include "sim/rom_device.h"
#include "sim/rom_image_builder.h"
#include "update_run.h"

using namespace vantix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in({data, size});
  const std::uint8_t choice = in.byte();
  const bool variant0183 = (choice & 0x01) != 0;
  const bool cancel = (choice & 0x02) != 0;
  const RomLayout deviceLayout = variant0183 ? kRom0183Layout : kRomOrdinaryLayout;

  // The image: built for either layout, with zero padding at its end and a header that may
  // announce another length.
  sim::RomImageRecipe recipe =
      sim::RomImageRecipe::forLayout((choice & 0x04) != 0 ? 16 : 8, 1 + in.byte() % 24);
  recipe.version = in.le16();
  recipe.beta = (choice & 0x08) != 0 ? in.le16() : 0;
  const std::uint32_t zeroBlocks = in.byte() % (recipe.blocks + 1);
  recipe.data = sim::patternPayload(std::size_t{recipe.blocks} * recipe.blockSize, in.byte());
  std::fill(recipe.data.end() - static_cast<std::ptrdiff_t>(zeroBlocks * recipe.blockSize),
            recipe.data.end(), 0);
  // Another announced length: up to four times the blocks' own (the checksum table grows with
  // it), or any value at all written into the header alone. A table of millions of entries
  // would cost megabytes per input and show nothing a header that claims them does not.
  std::optional<std::uint32_t> headerOnly;
  if ((choice & 0x30) == 0x30) {
    const std::uint32_t announced = in.le32();
    if (announced <= 4 * recipe.blocks * recipe.blockSize) {
      recipe.dataLength = announced;
    } else {
      headerOnly = announced;
    }
  }
  if ((choice & 0x30) == 0x10) {
    recipe.trailer = sim::patternPayload(in.byte(), 7);
  }
  std::vector<std::uint8_t> image = sim::buildRomImage(recipe);
  if (headerOnly) {
    writeLe32(image, 8, *headerOnly);
  }
  if ((choice & 0x30) == 0x20) {
    image.resize(image.size() - std::min<std::size_t>(image.size(), in.le16() % 2048));
  }

  QueueDialogLoop loop;
  test::SimUpdater u;
  auto device = std::make_shared<sim::RomDevice>(variant0183 ? sim::RomDeviceConfig::rom0183()
                                                             : sim::RomDeviceConfig::standard());
  auto wire = std::make_shared<fuzz::FuzzChannel::Wire>(in, 20000, nullptr);
  if ((choice & 0x40) != 0) {
    wire->silentAfter = in.le16() % 1024;
  }
  u.bus().plug(MakerVendorId, sim::kRomDeviceProductId,
               std::make_shared<fuzz::FuzzChannel>(device, wire));
  u.files().add(fuzz::kImagePath, image);
  u.ui().queueFile(fuzz::kImagePath);
  u.ui().setMessageBoxHandler([cancel](const test::MessageBoxRecord& box) {
    return cancel && box.buttons == MessageBoxButtons::OkCancel ? MessageBoxAnswer::Cancel
                                                                : MessageBoxAnswer::Ok;
  });
  fuzz::startUpAndUpdate(u, loop, runRomUpdate);

  fuzz::traceRun(u);
  if (fuzz::boxesWith(u.ui(), fuzz::kSuccessText) == 0 || wire->forged) {
    return 0;
  }
  const RomHeader header = parseRomHeader(image);
  const std::uint32_t blocks = romBlockCount(header);
  fuzz::require(blocks > 0, "success with an image of no blocks");
  const std::size_t sent = std::size_t{deviceLayout.piecesPerBlock} * kRomPieceSize;
  for (std::uint32_t block = 0; block < blocks; ++block) {
    const std::uint64_t from = romPieceOffset(blocks, header.blockSize, block, 0);
    fuzz::require(from + sent <= image.size(), "success with blocks past the end of the file");
    const std::vector<std::uint8_t> expected(
        image.begin() + static_cast<std::ptrdiff_t>(from),
        image.begin() + static_cast<std::ptrdiff_t>(from + sent));
    if (device->flash(romBlockAddress(deviceLayout, header.blockSize, block), sent) != expected) {
      fuzz::oracleFailed("success, but a block of the image is not in the device's flash");
    }
  }
  return 0;
}
