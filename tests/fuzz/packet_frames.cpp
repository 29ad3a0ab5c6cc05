// SPDX-License-Identifier: MIT
// The packet protocol's frame handling: the worker's read loop and handleDeviceFrame, against
// the emulated default-family device behind a fuzz channel, on the virtual clock. The input
// chooses the device's identity, the image, the user's answer and whether the device falls
// silent, then runs the wire.
//
// Oracle: a run that shows the success message has sent the device the whole announced
// payload and (unless the device fell silent before it) the finish command after it, and the
// device reports the image's version word. It holds on an honest wire, and on a lying one as long
// as the device heard every report: the host then has sent exactly what it claims to have sent.
#include <cstdint>

#include "device/device_table.h"
#include "packet/packet_update.h"
#include "sim/packet_device.h"
#include "update_run.h"

using namespace vantix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in({data, size});
  const std::uint8_t choice = in.byte();
  sim::PacketDeviceConfig config;
  config.firmwareType = (choice & 0x03) == 0x03 ? in.byte() : ((choice & 0x01) != 0 ? 200 : 1);
  config.identityCode = (choice & 0x04) != 0 ? 0x0105 : in.le16();
  config.identitySubCode = in.byte() % 4;
  const bool cancel = (choice & 0x08) != 0;
  const bool noFile = (choice & 0x70) == 0x70;
  const sim::JlImageRecipe recipe = fuzz::imageFromInput(in, 400, 0x3013);

  test::SimUpdater u;
  auto device = std::make_shared<sim::PacketDevice>(config);
  // Enough reports for the whole image several times over; then the user's stop request.
  const std::size_t maxWrites = 64 + 4 * (recipe.payload.size() / 32 + 1) * 2;
  auto wire =
      std::make_shared<fuzz::FuzzChannel::Wire>(in, maxWrites, [&u] { u.dlg.requestStop(); });
  if ((choice & 0x80) != 0) {
    wire->silentAfter = in.byte();
  }
  u.bus().plug(MakerVendorId, 0x5750, std::make_shared<fuzz::FuzzChannel>(device, wire));
  if (u.dlg.link.findDevice() == 0 || u.dlg.link.openDevice() == 0) {
    fuzz::oracleFailed("the emulated device cannot be opened");
  }
  // As start-up and the probe leave them, then as the update command starts the worker.
  u.state.deviceVersion = config.version;
  u.state.transferStage = 3;
  u.files().add(fuzz::kImagePath, sim::buildJlImage(recipe));
  if (!noFile) {
    u.ui().queueFile(fuzz::kImagePath);
  }
  u.ui().setMessageBoxHandler([cancel](const test::MessageBoxRecord& box) {
    return cancel && box.buttons == MessageBoxButtons::OkCancel ? MessageBoxAnswer::Cancel
                                                                : MessageBoxAnswer::Ok;
  });
  u.state.idleFlag = 0;
  runPacketUpdate(u.dlg);

  fuzz::traceRun(u);
  // A device that missed reports while the wire lied to the host cannot be held to anything;
  // otherwise the host's own writes all reached the device, whatever it answered.
  if (fuzz::boxesWith(u.ui(), fuzz::kSuccessText) > 0 && !(wire->forged && wire->silenced)) {
    const std::vector<std::uint8_t> payload = fuzz::announcedPayload(recipe);
    const std::vector<std::uint8_t> received = device->image();
    fuzz::require(received.size() >= payload.size() &&
                      std::equal(payload.begin(), payload.end(), received.begin()),
                  "success, but the device does not hold the image");
    // The finish command has no answer: a device that fell silent just before it cannot be
    // told from one that took it.
    if (!wire->silenced) {
      fuzz::require(device->finished(), "success, but the device has not finished an update");
      fuzz::require(device->version() == (recipe.version | (std::uint32_t{recipe.beta} << 16)),
                    "success, but the device reports another version");
    }
  }
  return 0;
}
