// SPDX-License-Identifier: MIT
// What the update-driving fuzz targets share: an updater on the emulated machine, a device
// behind a fuzz channel, and what the user interface showed, for the oracles.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_loop.h"
#include "fuzz_channel.h"
#include "sim/image_builder.h"
#include "support/sim_updater.h"

namespace vantix::fuzz {

inline constexpr const char* kImagePath = "/images/firmware.dat";
inline constexpr const char* kSuccessText = "\n Firmware upgraded! \n";

/// An image's header fields and payload as the input chooses them: `announce` picks whether
/// the header's payload length is the payload's own, shorter, longer, or followed by a trailer.
inline sim::JlImageRecipe imageFromInput(Reader& in, std::size_t maxPayload, std::uint32_t pid) {
  sim::JlImageRecipe recipe;
  recipe.version = in.le16();
  recipe.beta = in.byte() % 4 == 0 ? in.le16() : 0;
  recipe.eraseAddress = 0x08014000;
  recipe.pid = pid;
  const std::size_t length = in.le16() % (maxPayload + 1);
  recipe.payload = sim::patternPayload(length, in.byte());
  switch (in.byte() % 8) {
    case 0:
      recipe.payloadLength = static_cast<std::int64_t>(length) - (in.byte() % 64);
      recipe.payloadLength = std::max<std::int64_t>(recipe.payloadLength, 0);
      break;
    case 1:
      recipe.payloadLength = static_cast<std::int64_t>(length) + 1 + in.byte();
      break;
    case 2:
      recipe.trailer = sim::patternPayload(1 + in.byte() % 64, 99);
      break;
    default:
      break;
  }
  return recipe;
}

/// The payload bytes the header announces (all of them the file holds, when it is shorter).
inline std::vector<std::uint8_t> announcedPayload(const sim::JlImageRecipe& recipe) {
  const std::vector<std::uint8_t> file = sim::buildJlImage(recipe);
  const std::uint32_t announced = readLe32(file, 8);
  const std::size_t count = std::min<std::size_t>(announced, file.size() - 28);
  return {file.begin() + 28, file.begin() + 28 + static_cast<std::ptrdiff_t>(count)};
}

/// With FUZZ_TRACE set, prints what the user interface showed and the host wrote: for looking
/// into a finding.
inline void traceRun(test::SimUpdater& u) {
  if (std::getenv("FUZZ_TRACE") == nullptr) {
    return;
  }
  for (const auto& record : u.bus().wireLog()) {
    std::fprintf(stderr,
                 "%s %s:", record.direction == sim::WireRecord::Direction::HostToDevice ? ">" : "<",
                 record.path.c_str());
    for (std::size_t i = 0; i < std::min<std::size_t>(record.bytes.size(), 24); ++i) {
      std::fprintf(stderr, " %02X", record.bytes[i]);
    }
    std::fprintf(stderr, "\n");
  }
  for (const auto& line : u.ui().events()) {
    std::fprintf(stderr, "ui %s\n", line.c_str());
  }
}

/// Start-up (discovery and the probe) with the dialog's loop, then the click as the update
/// command starts the worker, with `worker` run on this thread.
inline void startUpAndUpdate(test::SimUpdater& u, QueueDialogLoop& loop, WorkerRoutine worker) {
  u.dlg.setDialogLoop(&loop);
  u.dlg.beginDialog();
  loop.runPending();
  if (u.dlg.link.openDevice() != 0) {
    u.state.idleFlag = 0;
    worker(u.dlg);
  }
}

/// Counts the boxes whose text is `text`.
inline int boxesWith(test::ScriptedUi& ui, const std::string& text) {
  const auto boxes = ui.messageBoxes();
  return static_cast<int>(
      std::count_if(boxes.begin(), boxes.end(), [&](const auto& box) { return box.text == text; }));
}

}  // namespace vantix::fuzz
