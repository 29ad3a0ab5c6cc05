// SPDX-License-Identifier: MIT
#include "sim/fault_injection.h"

#include <utility>
#include <vector>

namespace vantix::sim {
namespace {

/// The endpoint a wrapped model answers through: a re-enumeration into another model keeps
/// the fault plan between the host and that model.
class FaultyEndpoint final : public DeviceEndpoint {
 public:
  FaultyEndpoint(DeviceEndpoint& outer, std::shared_ptr<FaultPlan> plan)
      : outer_(outer), plan_(std::move(plan)) {}

  void sendInput(std::span<const std::uint8_t> payload, std::uint8_t reportId,
                 std::chrono::milliseconds delay) override {
    // Each report the model sends uses up one spoiled reply, and that includes an identity report
    // sent unasked.
    const auto fault = plan_->takeReplyFault();
    if (!fault) {
      outer_.sendInput(payload, reportId, delay);
      return;
    }
    switch (fault->first) {
      case FaultPlan::ReplyFault::Late:
        outer_.sendInput(payload, reportId, delay + fault->second);
        break;
      case FaultPlan::ReplyFault::Twice:
        outer_.sendInput(payload, reportId, delay);
        outer_.sendInput(payload, reportId, delay);
        break;
      case FaultPlan::ReplyFault::Garbled: {
        // The payload is read-only, so a copy is inverted: 0x05 goes out as 0xFA, while the report
        // id stays as it was.
        std::vector<std::uint8_t> garbled(payload.begin(), payload.end());
        for (std::uint8_t& byte : garbled) {
          byte = static_cast<std::uint8_t>(~byte);
        }
        outer_.sendInput(garbled, reportId, delay);
        break;
      }
    }
  }
  void leave() override { outer_.leave(); }
  void reenumerate(std::uint16_t vendorId, std::uint16_t productId,
                   std::shared_ptr<DeviceModel> next) override {
    // The new wrapper gets the new ids, so a later LeavesAndComesBack returns under the identity
    // the device has by then. It shares the plan, so counts and switches carry over.
    outer_.reenumerate(vendorId, productId,
                       std::make_shared<FaultyModel>(std::move(next), plan_, vendorId, productId));
  }
  Clock& clock() override { return outer_.clock(); }
  void afterReport(std::function<void()> task) override { outer_.afterReport(std::move(task)); }

 private:
  DeviceEndpoint& outer_;
  std::shared_ptr<FaultPlan> plan_;
};

}  // namespace

std::size_t FaultPlan::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

bool FaultPlan::struck() const {
  std::lock_guard lock(mutex_);
  return struck_;
}

void FaultPlan::silence() {
  std::lock_guard lock(mutex_);
  // Marking the fault as struck also keeps the planned one from striking later, after speakAgain.
  struck_ = true;
  silent_ = true;
}

void FaultPlan::speakAgain() {
  std::lock_guard lock(mutex_);
  silent_ = false;
}

void FaultPlan::spoilReplies(ReplyFault fault, std::size_t count, std::chrono::milliseconds delay) {
  // A new call replaces what is left of an earlier one; a count of 0 ends the spoiling.
  std::lock_guard lock(mutex_);
  replyFault_ = fault;
  spoiledReplies_ = count;
  replyDelay_ = delay;
}

std::optional<std::pair<FaultPlan::ReplyFault, std::chrono::milliseconds>>
FaultPlan::takeReplyFault() {
  std::lock_guard lock(mutex_);
  if (spoiledReplies_ == 0) {
    return std::nullopt;
  }
  --spoiledReplies_;
  return std::pair(replyFault_, replyDelay_);
}

void FaultPlan::keepOldFirmware() {
  std::lock_guard lock(mutex_);
  keepsOldFirmware_ = true;
}

void FaultPlan::sayIdentityUnasked() {
  std::lock_guard lock(mutex_);
  identityUnasked_ = true;
}

bool FaultPlan::keepsOldFirmware() const {
  std::lock_guard lock(mutex_);
  return keepsOldFirmware_;
}

void FaultPlan::onReport(std::size_t index, std::function<void()> action) {
  // One action is held at a time: a second call replaces one that has not run yet. The index must
  // not have been counted already, as the count only rises.
  std::lock_guard lock(mutex_);
  actionAt_ = index;
  action_ = std::move(action);
}

FaultyModel::FaultyModel(std::shared_ptr<DeviceModel> inner, std::shared_ptr<FaultPlan> plan,
                         std::uint16_t vendorId, std::uint16_t productId)
    : inner_(std::move(inner)),
      plan_(std::move(plan)),
      vendorId_(vendorId),
      productId_(productId) {}

void FaultyModel::onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) {
  bool strikes = false;
  bool keepsOld = false;
  bool identity = false;
  std::function<void()> action;
  {
    // Everything is decided under this lock and carried out after it, because the wrapped model's
    // replies come back through takeReplyFault, which locks the same non-recursive mutex.
    std::lock_guard lock(plan_->mutex_);
    // Reports lost to silence are not counted, so after speakAgain the indexes go on where they
    // stopped.
    if (plan_->silent_) {
      return;
    }
    keepsOld = plan_->keepsOldFirmware_;
    identity = std::exchange(plan_->identityUnasked_, false);
    const std::size_t index = plan_->reports_++;
    if (plan_->actionAt_ == index) {
      action = std::exchange(plan_->action_, nullptr);
    }
    // The index is the count before this report, so atReport 2 strikes on the third one. struck_
    // allows a single strike.
    strikes = !plan_->struck_ && plan_->atReport_ && *plan_->atReport_ == index &&
              plan_->fault_ != DeviceFault::None;
    if (strikes) {
      plan_->struck_ = true;
      plan_->silent_ = plan_->fault_ == DeviceFault::FallsSilent;
    }
  }
  if (action) {
    // Handed over before the strike, so the action is also scheduled when the fault swallows this
    // very report.
    endpoint.afterReport(std::move(action));
  }
  if (strikes) {
    strike(endpoint);
    return;
  }
  if (keepsOld) {
    // Repeated at every report, since after a re-enumeration inner_ is another model that has not
    // been told.
    inner_->keepOldFirmware();
  }
  FaultyEndpoint wrapped(endpoint, plan_);
  if (identity) {
    inner_->sayIdentity(wrapped);
  }
  inner_->onOutputReport(report, wrapped);
}

bool FaultyModel::onStringRequest(std::uint8_t index, std::size_t length,
                                  DeviceEndpoint& endpoint) {
  {
    // String requests are neither counted nor able to trigger the fault; only silence holds them
    // back.
    std::lock_guard lock(plan_->mutex_);
    if (plan_->silent_) {
      return false;
    }
  }
  FaultyEndpoint wrapped(endpoint, plan_);
  return inner_->onStringRequest(index, length, wrapped);
}

void FaultyModel::strike(DeviceEndpoint& endpoint) {
  switch (plan_->fault_) {
    case DeviceFault::LeavesForGood:
      endpoint.leave();
      break;
    case DeviceFault::LeavesAndComesBack:
      // The same wrapper comes back, so the inner model keeps its state. This needs the wrapper to
      // be owned by a shared_ptr.
      endpoint.reenumerate(vendorId_, productId_, shared_from_this());
      break;
    case DeviceFault::FallsSilent:
    case DeviceFault::None:
      break;
  }
}

}  // namespace vantix::sim
