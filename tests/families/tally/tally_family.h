// SPDX-License-Identifier: MIT
// The tally family: a made-up protocol of three reports that exists only in the tests, to show
// that a protocol family is one object: its ids, probe, image format, worker and emulated
// device live in this folder, and registering it is all it takes for the dialog, the probe,
// the device survey and the image checks to serve it.
//
// Wire: every report starts with 'T'. Host 01: version query, answered 'T' 81 version(2).
// Host 02 offset(2) count(1) data: a piece of the image, answered 'T' 82 status(1, 0 = taken).
// Host 03 sum(4): done, answered 'T' 83 status(1, 0 = the sum matches what was written).
// Image: "TLY1", version(2), beta(2), payload length(4), then the payload.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "session/protocol_family.h"
#include "sim/device_model.h"

namespace vantix::tally {

inline constexpr std::uint16_t kProductId = 0x7E57;
inline constexpr std::size_t kHeaderSize = 12;
/// What the family says when the device refuses the closing sum.
inline constexpr const char* kRefusedCountText = "The tally did not take the count.";

/// The family; registered (with its device row) by `registerTally()`.
const ProtocolFamily& tallyFamily();
void registerTally();

/// An image of the tally format.
std::vector<std::uint8_t> buildImage(std::uint16_t version,
                                     const std::vector<std::uint8_t>& payload);

/// The emulated tally device: keeps what it is written, answers with its version.
class TallyDevice final : public sim::DeviceModel {
 public:
  explicit TallyDevice(std::uint16_t version) : version_(version) {}
  void onOutputReport(std::span<const std::uint8_t> report, sim::DeviceEndpoint& endpoint) override;
  const std::vector<std::uint8_t>& memory() const { return memory_; }
  bool finished() const { return finished_; }
  /// Transfers begun: pieces written at offset 0.
  std::size_t starts() const { return starts_; }
  /// After this many pieces the device stops answering (a fault); -1 for never.
  int silentAfterPieces = -1;
  /// The device refuses the closing sum, whatever was written (a fault).
  bool refusesTheSum = false;

 private:
  std::uint16_t version_;
  std::vector<std::uint8_t> memory_;
  int pieces_ = 0;
  std::size_t starts_ = 0;
  bool finished_ = false;
};

}  // namespace vantix::tally
