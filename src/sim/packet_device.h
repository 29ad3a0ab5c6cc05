// SPDX-License-Identifier: MIT
// A default-family device that speaks the packet protocol: it identifies itself when the host
// starts an update, reports its version when asked, and once the host has announced an image
// it asks for the image block by block, keeping every block it receives, until the host
// answers its request after the last block with the finish command.
//
// Frames ride in reports as the host writes them: the report's first data byte is the number
// of frame bytes behind it. Image data frames may come in several pieces, one per report; the
// device puts them together by the frame's own length field. Every frame the device sends is
// one input report: byte 0 the frame length, then the frame.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/device_model.h"

namespace vantix::sim {

struct PacketDeviceConfig {
  std::uint32_t version = 0x00000110;  ///< answer to the version request
  std::uint8_t firmwareType = 1;       ///< 1 (or 200): ready for an update
  std::uint8_t identitySubCode = 0;
  std::uint16_t identityCode = 0x0105;
  /// The first 36 bytes of the identity body, which the host does not read.
  std::array<std::uint8_t, 36> identityHead{};
};

struct PacketDeviceFaults {
  /// Instead of asking for block k (0-based; 0 is the answer to the start request), the device
  /// reports that the update failed.
  std::optional<std::size_t> failAtBlock;
  std::uint8_t failureCommand = 0x15;  ///< 0x15 or 0x18
  /// Instead of asking for block k, the device leaves the bus.
  std::optional<std::size_t> leaveAtBlock;
  /// The device sends this many frames and then never another (0: silent from the start).
  std::optional<std::size_t> silentAfterFrames;
  /// Once silent, the device still answers every report with a state report of its own (no
  /// frame of the update protocol), as a controller in play keeps reporting its sticks.
  bool chatterWhenSilent = false;
  /// The device works this long before it asks for block k (a boot loader erasing its memory
  /// before the first request, verifying it before the final one): k → the pause.
  std::map<std::size_t, std::chrono::milliseconds> pauseBeforeBlock;
};

class PacketDevice final : public DeviceModel {
 public:
  explicit PacketDevice(PacketDeviceConfig config = {}, PacketDeviceFaults faults = {});

  void onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) override;
  void keepOldFirmware() override;
  void sayIdentity(DeviceEndpoint& endpoint) override;

  void setFaults(PacketDeviceFaults faults);

  /// Every complete frame the host sent, in order (pieces already put together).
  std::vector<std::vector<std::uint8_t>> hostFrames() const;
  /// How many start requests arrived (each begins a transfer).
  std::size_t startRequests() const;
  /// The data of the last start request (the image header it announces), empty before one.
  std::vector<std::uint8_t> startRequest() const;
  /// The image data received since the last start request, block after block.
  std::vector<std::uint8_t> image() const;
  /// The data length of each block received since the last start request.
  std::vector<std::size_t> blockSizes() const;
  /// True once the finish command has come after the whole announced image.
  bool finished() const;
  /// The version the device reports now (the new image's version word after a finish).
  std::uint32_t version() const;

 private:
  /// Puts a report's bytes to the frame being received and handles every frame completed.
  void takeReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint);
  /// Whether the device has sent all the frames its faults allow.
  bool silent() const;
  void handleFrame(const std::vector<std::uint8_t>& frame, DeviceEndpoint& endpoint);
  void handleCommand(const std::vector<std::uint8_t>& frame, DeviceEndpoint& endpoint);
  void sendFrame(std::vector<std::uint8_t> frame, DeviceEndpoint& endpoint,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  void sendCommand(std::uint8_t command, std::span<const std::uint8_t> data,
                   DeviceEndpoint& endpoint,
                   std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  /// The identity frame it answers a start frame with.
  void sendIdentity(DeviceEndpoint& endpoint);
  /// Asks for the next block, or reports failure when the fault says so.
  void requestBlock(DeviceEndpoint& endpoint);

  mutable std::mutex mutex_;
  PacketDeviceConfig config_;
  PacketDeviceFaults faults_;
  std::vector<std::uint8_t> pending_;  ///< frame bytes waiting for the rest of their frame
  std::vector<std::vector<std::uint8_t>> hostFrames_;
  std::size_t framesSent_ = 0;

  std::size_t startRequests_ = 0;
  bool announced_ = false;  ///< a start request has come
  std::vector<std::uint8_t> startRequest_;
  std::uint32_t announcedLength_ = 0;
  std::vector<std::uint8_t> image_;
  std::vector<std::size_t> blockSizes_;
  std::size_t requests_ = 0;  ///< block requests sent since the start request
  bool finished_ = false;
  bool keepsOld_ = false;             ///< keepOldFirmware(): a finish leaves it as it was made
  std::uint32_t factoryVersion_ = 0;  ///< the version it was made with
};

}  // namespace vantix::sim
