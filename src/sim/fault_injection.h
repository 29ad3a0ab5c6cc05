// SPDX-License-Identifier: MIT
// Faults put between the host and an emulated device: the device falls silent, leaves the bus
// for good, or leaves and comes back at once in the state it was in, at a chosen report or
// at once on request; its next replies come late, twice or garbled; it takes an update whole but
// keeps running its old firmware; it tells who it is unasked; or something else happens on
// the machine (another device is plugged in) at the moment the device takes a chosen report. A
// device that re-enumerates into another model (a receiver coming back as a jl device) keeps the
// fault plan: the new model is wrapped too, and the reports count on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "sim/device_model.h"

namespace vantix::sim {

enum class DeviceFault {
  None,
  FallsSilent,         ///< takes no report any more and answers nothing
  LeavesForGood,       ///< leaves the bus and never comes back
  LeavesAndComesBack,  ///< leaves and comes back at once under the same identity and state
};

/// The fault shared by every model a device becomes. Thread-safe.
class FaultPlan {
 public:
  /// `fault` strikes when the host writes report number `atReport` (from 0; that report is
  /// lost), or never when nothing is given (strike() does it on request).
  FaultPlan(DeviceFault fault, std::optional<std::size_t> atReport)
      : fault_(fault), atReport_(atReport) {}

  /// Reports the host has written to the device so far (all its models together).
  std::size_t reports() const;
  /// Whether the fault has struck.
  bool struck() const;
  /// The device falls silent now, whatever the plan (for faults struck from outside the
  /// device: leaving is done with the bus's unplug).
  void silence();
  /// A device that fell silent answers again from now on (it hung, and recovered), as it was.
  void speakAgain();
  /// Runs `action` once, when the device has taken report number `index` (which goes through
  /// as usual), on the writing thread with no lock of the plan or the bus held: it may plug
  /// devices, or wait for the thread that handles their notices.
  void onReport(std::size_t index, std::function<void()> action);

  /// What the device does to its next replies, switched on from outside at any moment.
  enum class ReplyFault {
    Late,     ///< the reply comes `delay` after it was due (past a read's time-out, say)
    Twice,    ///< the reply is sent again right after it: the copy is stale for the next read
    Garbled,  ///< every byte of the reply's payload is inverted
  };
  /// The device's next `count` replies have `fault` (`delay` for Late).
  void spoilReplies(ReplyFault fault, std::size_t count,
                    std::chrono::milliseconds delay = std::chrono::milliseconds{0});
  /// The fault the next reply has, if any, counted off (the endpoint's).
  std::optional<std::pair<ReplyFault, std::chrono::milliseconds>> takeReplyFault();

  /// From the device's next report on, it keeps its old firmware: it takes every image whole
  /// and answers as usual, but each update it ends leaves it running the firmware it came with,
  /// telling its old version (DeviceModel::keepOldFirmware), in whatever model it becomes.
  void keepOldFirmware();
  bool keepsOldFirmware() const;
  /// As the host next writes to the device, the device first sends the report that tells who
  /// it is, though nobody asked (DeviceModel::sayIdentity).
  void sayIdentityUnasked();

 private:
  friend class FaultyModel;
  DeviceFault fault_;
  std::optional<std::size_t> atReport_;
  mutable std::mutex mutex_;
  std::size_t reports_ = 0;
  bool struck_ = false;
  bool silent_ = false;
  std::optional<std::size_t> actionAt_;
  std::function<void()> action_;
  ReplyFault replyFault_ = ReplyFault::Late;
  std::size_t spoiledReplies_ = 0;
  std::chrono::milliseconds replyDelay_{0};
  bool keepsOldFirmware_ = false;
  bool identityUnasked_ = false;
};

/// A device model with a fault plan between it and the host.
class FaultyModel final : public DeviceModel, public std::enable_shared_from_this<FaultyModel> {
 public:
  FaultyModel(std::shared_ptr<DeviceModel> inner, std::shared_ptr<FaultPlan> plan,
              std::uint16_t vendorId, std::uint16_t productId);

  void onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) override;
  bool onStringRequest(std::uint8_t index, std::size_t length, DeviceEndpoint& endpoint) override;
  std::optional<std::uint8_t> reportId() const override { return inner_->reportId(); }
  void keepOldFirmware() override { inner_->keepOldFirmware(); }
  void sayIdentity(DeviceEndpoint& endpoint) override { inner_->sayIdentity(endpoint); }

 private:
  /// Does what the plan's fault does; the report that triggered it is lost.
  void strike(DeviceEndpoint& endpoint);

  std::shared_ptr<DeviceModel> inner_;
  std::shared_ptr<FaultPlan> plan_;
  std::uint16_t vendorId_;
  std::uint16_t productId_;
};

}  // namespace vantix::sim
