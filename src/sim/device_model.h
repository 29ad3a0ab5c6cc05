// SPDX-License-Identifier: MIT
// A device model is the firmware of an emulated device: what it does with each output report
// it receives. It answers through an endpoint, which is the in-process bus in tests and the
// kernel's uhid device when a model is put on the real HID stack.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "ports/clock.h"

namespace vantix::sim {

class DeviceModel;

/// What a device model can do towards the host.
class DeviceEndpoint {
 public:
  virtual ~DeviceEndpoint() = default;
  /// Queues one input report: `payload` (at most 64 bytes, zero-filled to 64) behind report id
  /// `reportId`, readable by the host `delay` after now.
  virtual void sendInput(std::span<const std::uint8_t> payload, std::uint8_t reportId = 0,
                         std::chrono::milliseconds delay = std::chrono::milliseconds{0}) = 0;
  /// The device leaves the bus: its handles fail from now on and the removal is announced.
  virtual void leave() = 0;
  /// The device leaves and comes back at once under another identity, served by `next`.
  virtual void reenumerate(std::uint16_t vendorId, std::uint16_t productId,
                           std::shared_ptr<DeviceModel> next) = 0;
  virtual Clock& clock() = 0;
  /// Runs `task` once the device has taken the report (or request) it handles now, on the
  /// host's thread with no lock of the device or the bus held: it may plug devices, or wait
  /// for another thread that uses the device. At once when the endpoint cannot defer it.
  virtual void afterReport(std::function<void()> task) { task(); }
};

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  /// One output report as the host wrote it: byte 0 the report id, then the data.
  virtual void onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) = 0;
  /// A USB string-descriptor request; true when the device answers it.
  virtual bool onStringRequest(std::uint8_t /*index*/, std::size_t /*length*/,
                               DeviceEndpoint& /*endpoint*/) {
    return false;
  }
  /// The host reads and finds no report of the device waiting (a recorded device that left
  /// once the host had read its last reply leaves here).
  virtual void onIdleRead(DeviceEndpoint& /*endpoint*/) {}
  /// The report id the device's report descriptor gives its input and output report; none
  /// when its reports are not numbered. A host's HID driver may take only the ids a
  /// descriptor declares, so a device that is written at an id of its own declares it.
  virtual std::optional<std::uint8_t> reportId() const { return std::nullopt; }
  /// From now on the device keeps the firmware it came with: it takes each image whole and
  /// answers every check as usual, but when the update ends it runs its old firmware again
  /// (what it was sent is lost, and it tells its old version). A fault plan's; a model that
  /// cannot do it ignores it.
  virtual void keepOldFirmware() {}
  /// Sends the report that tells who the device is, as if it had been asked (a report nobody
  /// asked for); a model that has no such report sends nothing. A fault plan's.
  virtual void sayIdentity(DeviceEndpoint& /*endpoint*/) {}
};

}  // namespace vantix::sim
