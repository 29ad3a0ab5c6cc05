// SPDX-License-Identifier: MIT
// An emulated receiver (product 0x3109). Its report descriptor numbers its reports 0x81. It
// answers the status query (report 0x81, 31 04 00 01) with its status word at payload bytes
// 21-22 and the version query (report 0x81, 05 00 21 01) with its version at bytes 1-2 and its
// device type at byte 3. On the start request (report 0x81, 05 00 51) it leaves the bus and
// comes back as a jl device of product 0x3208, which the jl update then writes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "device/device_table.h"
#include "sim/device_model.h"

namespace vantix::sim {

struct ReceiverConfig {
  std::uint16_t vendorId = MakerVendorId;
  std::uint16_t productId = 0x3109;
  std::uint16_t status = 0x3013;  ///< 0x3013: ready for an update
  std::uint16_t version = 0x0110;
  std::uint8_t deviceType = 0;
  /// The device it comes back as after the start request; the factory puts a default `jl`
  /// device (kind 1) here when none is given.
  std::shared_ptr<DeviceModel> returnsAs;
  std::uint16_t returnProductId = 0x3208;
  /// Answers nothing and ignores the start request.
  bool silent = false;
};

class ReceiverDevice final : public DeviceModel {
 public:
  explicit ReceiverDevice(ReceiverConfig config);

  void onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) override;
  /// 0x81: the receiver's queries and start request are written at it, and it answers there.
  std::optional<std::uint8_t> reportId() const override;

  std::uint16_t vendorId() const { return config_.vendorId; }
  std::uint16_t productId() const { return config_.productId; }
  const std::shared_ptr<DeviceModel>& returnsAs() const { return config_.returnsAs; }
  /// How many start requests arrived.
  int startRequests() const;

 private:
  mutable std::mutex mutex_;
  ReceiverConfig config_;
  int startRequests_ = 0;
};

/// `receiver`: status 0x3013, version 0x0110, device type 0; comes back as the `jl` device.
std::shared_ptr<ReceiverDevice> makeReceiverDevice(ReceiverConfig config = {});

}  // namespace vantix::sim
