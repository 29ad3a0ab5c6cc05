// SPDX-License-Identifier: MIT
// A default-family device on the emulated bus with a fresh updater, and the frames of the
// packet protocol written out as bytes, for the packet tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/update_dialog.h"
#include "device/device_table.h"
#include "packet/packet_update.h"
#include "sim/image_builder.h"
#include "sim/packet_device.h"
#include "support/sim_updater.h"

namespace vantix::packet_test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* kImagePath = "/images/pad.dat";
inline constexpr std::uint16_t kDefaultFamilyProduct = 0x5750;

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/// A host control frame: 00, type, 01 00, value.
inline Bytes controlFrame(std::uint8_t type) {
  return {0x00, type, 0x01, 0x00, 0x00};
}

/// A command frame as either side builds it.
inline Bytes commandFrame(std::uint8_t command, const Bytes& data = {}) {
  if (data.empty()) {
    return {0x00, 0x16, 0x01, 0x00, command};
  }
  const auto n = data.size();
  return concat(
      {0x00, 0x16, static_cast<std::uint8_t>(n + 3), static_cast<std::uint8_t>((n + 3) >> 8),
       command, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)},
      data);
}

inline std::string hex(const Bytes& bytes) {
  std::string text;
  for (const auto b : bytes) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X ", b);
    text += cell;
  }
  if (!text.empty()) {
    text.pop_back();
  }
  return text;
}

/// Frames as hex lines, so a mismatch shows expected against actual bytes.
inline std::vector<std::string> hexFrames(const std::vector<Bytes>& frames) {
  std::vector<std::string> lines;
  for (const auto& frame : frames) {
    lines.push_back(hex(frame));
  }
  return lines;
}

inline Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

/// An image of `payload` whose header announces `announced` data bytes (-1: the payload's own
/// length).
inline sim::JlImageRecipe imageRecipe(std::uint16_t version, Bytes payload,
                                      std::int64_t announced = -1, std::uint16_t beta = 0) {
  sim::JlImageRecipe recipe;
  recipe.version = version;
  recipe.beta = beta;
  recipe.payloadLength = announced;
  recipe.payload = std::move(payload);
  return recipe;
}

inline sim::PacketDeviceConfig identity(std::uint8_t firmwareType, std::uint8_t subCode,
                                        std::uint16_t code) {
  sim::PacketDeviceConfig config;
  config.firmwareType = firmwareType;
  config.identitySubCode = subCode;
  config.identityCode = code;
  return config;
}

inline sim::PacketDeviceFaults failAtBlock(std::size_t block, std::uint8_t command) {
  sim::PacketDeviceFaults faults;
  faults.failAtBlock = block;
  faults.failureCommand = command;
  return faults;
}

inline sim::PacketDeviceFaults silentAfterFrames(std::size_t frames) {
  sim::PacketDeviceFaults faults;
  faults.silentAfterFrames = frames;
  return faults;
}

/// One updater and one packet device, connected as the update command leaves them.
struct PacketBench {
  explicit PacketBench(sim::PacketDeviceConfig config = {}, sim::PacketDeviceFaults faults = {})
      : device(std::make_shared<sim::PacketDevice>(config, faults)) {
    u.bus().plug(MakerVendorId, kDefaultFamilyProduct, device);
    EXPECT_EQ(u.dlg.link.findDevice(), 1);
    EXPECT_EQ(u.dlg.link.openDevice(), 1);
    // As dialog initialisation and the probe leave them.
    u.state.deviceVersion = config.version;
    u.state.transferStage = 3;
    u.ui().showControl(ControlId::DoneLabel, false);
  }

  /// Puts the image file in place and lets the file dialog choose it.
  Bytes offerImage(const sim::JlImageRecipe& recipe) {
    Bytes file = sim::buildJlImage(recipe);
    u.files().add(kImagePath, file);
    u.ui().queueFile(kImagePath);
    return file;
  }

  /// What the update command does before the worker starts; then the worker on this thread.
  void runWorker() {
    u.state.idleFlag = 0;
    u.ui().enableControl(ControlId::UpdateButton, false);
    u.ui().setProgressPos(0);
    runPacketUpdate(u.dlg);
  }

  std::vector<std::string> boxTexts() {
    std::vector<std::string> texts;
    for (const auto& box : u.ui().messageBoxes()) {
      texts.push_back(box.text);
    }
    return texts;
  }

  /// Positions the transfer sent to the bar (after the 0 the update command sends).
  std::vector<int> transferProgress() {
    auto history = u.ui().progressHistory();
    if (!history.empty()) {
      history.erase(history.begin());
    }
    return history;
  }

  test::SimUpdater u;
  std::shared_ptr<sim::PacketDevice> device;
};

}  // namespace vantix::packet_test
