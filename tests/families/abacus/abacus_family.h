// SPDX-License-Identifier: MIT
// The abacus family: a second made-up protocol of the tests' own, beside the tally. Its devices
// come in two frames (a layout variant each), and one whose beads are locked is not to be
// updated: its folder alone gives the updater the kinds of image it takes, with their words,
// and the rule that keeps a locked abacus off the button, without an edit anywhere else.
//
// Wire: every report starts with 'A'. Host 01: who are you, answered 'A' 81 version(2)
// frame(1) lock(1). Host 02 offset(2) count(1) data: a piece of the image, answered 'A' 82
// status(1, 0 = taken). Host 03 version(2): done, the image's version is the device's from now
// on, answered 'A' 83 status(1, 0).
// Image: "ABC1", version(2), beta(2), payload length(4), frame(1), three zeros, the payload.
#pragma once

#include <cstdint>
#include <vector>

#include "session/protocol_family.h"
#include "sim/device_model.h"

namespace vantix::abacus {

inline constexpr std::uint16_t kProductId = 0x7E58;
inline constexpr std::size_t kHeaderSize = 16;
/// The frames: each takes only images built for it.
inline constexpr std::uint8_t kNarrowFrame = 1;
inline constexpr std::uint8_t kWideFrame = 2;

/// The family; registered (with its device row) by `registerAbacus()`.
const ProtocolFamily& abacusFamily();
void registerAbacus();

/// An image of the abacus format for a frame.
std::vector<std::uint8_t> buildImage(std::uint16_t version, std::uint8_t frame,
                                     const std::vector<std::uint8_t>& payload);

/// The emulated abacus: keeps what it is written, answers with its version, frame and lock.
class AbacusDevice final : public sim::DeviceModel {
 public:
  AbacusDevice(std::uint16_t version, std::uint8_t frame) : version_(version), frame_(frame) {}
  void onOutputReport(std::span<const std::uint8_t> report, sim::DeviceEndpoint& endpoint) override;
  const std::vector<std::uint8_t>& memory() const { return memory_; }
  bool finished() const { return finished_; }
  /// Its beads are locked: it says so when asked, and is not to be updated.
  bool locked = false;

 private:
  std::uint16_t version_;
  std::uint8_t frame_;
  std::vector<std::uint8_t> memory_;
  bool finished_ = false;
};

}  // namespace vantix::abacus
