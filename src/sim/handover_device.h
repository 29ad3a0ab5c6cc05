// SPDX-License-Identifier: MIT
// A device of product 0x2007: asked for its indexed strings five times, it restarts in its
// boot loader, which comes back as 0483:5750, answers RomIdentify and speaks the packet
// protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "sim/device_model.h"
#include "sim/packet_device.h"

namespace vantix::sim {

/// The boot loader a 2007 device restarts into.
class HandOverLoader final : public DeviceModel {
 public:
  HandOverLoader(std::uint16_t variant, std::uint16_t version, std::shared_ptr<PacketDevice> packet)
      : variant_(variant), version_(version), packet_(std::move(packet)) {}
  void onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) override;
  void keepOldFirmware() override { packet_->keepOldFirmware(); }
  void sayIdentity(DeviceEndpoint& endpoint) override { packet_->sayIdentity(endpoint); }
  const std::shared_ptr<PacketDevice>& packet() const { return packet_; }

 private:
  std::uint16_t variant_;
  std::uint16_t version_;
  std::shared_ptr<PacketDevice> packet_;
};

class HandOverDevice final : public DeviceModel {
 public:
  /// `loader` is what comes back; `requestsBeforeRestart` string requests make it restart.
  explicit HandOverDevice(std::shared_ptr<HandOverLoader> loader, int requestsBeforeRestart = 5)
      : loader_(std::move(loader)), requestsBeforeRestart_(requestsBeforeRestart) {}
  void onOutputReport(std::span<const std::uint8_t>, DeviceEndpoint&) override {}
  bool onStringRequest(std::uint8_t index, std::size_t length, DeviceEndpoint& endpoint) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<HandOverLoader> loader_;
  int requestsBeforeRestart_;
  int requests_ = 0;
};

/// `handover`: restarts as a boot loader answering RomIdentify with variant 0x0184 and version
/// 0x0110 and updating as the `packet` device.
std::shared_ptr<HandOverDevice> makeHandOverDevice();

}  // namespace vantix::sim
