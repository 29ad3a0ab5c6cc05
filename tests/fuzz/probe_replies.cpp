// SPDX-License-Identifier: MIT
// The probe's replies for every family: start-up (discovery, the probe with the query its
// family understands, the finishing check) and then a device arrival, which probes again,
// against a device whose every answer comes from the input. The first byte picks the device
// from the family table; then each report the host writes is answered by 0-3 reports of input
// bytes, each of an exact length from 0 to 64, and each string request is answered or not.
// A 2007 device may restart under the boot loader's identity when asked for its strings.
//
// Oracle: no update runs, so nothing may claim one: no success message, no finish command and
// no image data go out.
#include <cstdint>

#include "app/dialog_loop.h"
#include "device/device_table.h"
#include "fuzz_support.h"
#include "session/framing.h"
#include "sim/scripted_model.h"
#include "update_run.h"

using namespace vantix;

namespace {

/// A packet command frame of the host with command `command`, as it rides in a report.
bool isHostCommand(const std::vector<std::uint8_t>& report, std::uint8_t command) {
  return report.size() >= 6 && report[2] == 0x00 && report[3] == kFrameCommand &&
         report[6] == command;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in({data, size});
  const DeviceRow entry = kDeviceTable[in.byte() % kDeviceTable.size()];

  std::size_t writes = 0;
  std::shared_ptr<sim::ScriptedModel> model;
  QueueDialogLoop loop;
  test::SimUpdater u;
  auto answer = [&in](sim::DeviceEndpoint& endpoint) {
    const int count = in.byte() % 4;
    for (int i = 0; i < count; ++i) {
      const std::size_t length = in.byte() % 65;
      endpoint.sendInput(in.bytes(length));
    }
  };
  model = std::make_shared<sim::ScriptedModel>(
      [&](std::span<const std::uint8_t>, sim::DeviceEndpoint& endpoint) {
        // Bounded: a run is a few hundred reports at most.
        if (++writes <= 2000) {
          answer(endpoint);
        }
      },
      [&](std::uint8_t, std::size_t, sim::DeviceEndpoint& endpoint) {
        const std::uint8_t op = in.byte();
        if (op >= 0xF0) {
          endpoint.reenumerate(BootLoaderVendorId, 0x5750, model);
        } else if (op >= 0xE0) {
          endpoint.reenumerate(MakerVendorId, 0x3209, model);
        }
        return (op & 1) == 0;
      });
  u.bus().plug(entry.vendorId, entry.productId, model);
  u.dlg.setDialogLoop(&loop);
  u.dlg.beginDialog();
  loop.runPending();
  // The device is seen arriving again (another interface of it, say): a second probe.
  u.dlg.onDeviceChange(DeviceChange::Arrival);
  loop.runPending();
  u.dlg.waitForWorker(std::chrono::hours(1));
  loop.runPending();

  fuzz::require(u.dlg.workerStarts() > 0 || fuzz::boxesWith(u.ui(), fuzz::kSuccessText) == 0,
                "success shown by a probe");
  if (u.dlg.workerStarts() == 0) {
    for (const auto& report : u.bus().hostReports()) {
      fuzz::require(!isHostCommand(report, kCmdFinish), "the probe sent the finish command");
      fuzz::require(!isHostCommand(report, kCmdFirmwareData), "the probe sent image data");
    }
  }
  return 0;
}
