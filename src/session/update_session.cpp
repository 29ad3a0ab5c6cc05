// SPDX-License-Identifier: MIT
#include "session/update_session.h"

#include "common/format.h"

namespace vantix {

UpdateSession::UpdateSession(Ports& ports_, UpdateState& state_)
    : ports(ports_), state(state_), link(ports_.bus, ports_.notices, ports_.debug, state_) {}

UpdateSession::~UpdateSession() {
  transferFile.Close();
}

void UpdateSession::noteDeviceLeftDuringUpdate() {
  deviceLeft_ = true;
  clock().notify();
}

void UpdateSession::beginRun() {
  deviceLeft_ = false;
  stopRequested_ = false;
  std::lock_guard lock(outcomeMutex_);
  outcome_ = {};
}

void UpdateSession::endRun(UpdateOutcome outcome) {
  std::lock_guard lock(outcomeMutex_);
  if (outcome_.kind == OutcomeKind::None || outcome_.kind == OutcomeKind::AwaitingDevice) {
    outcome_ = outcome;
  }
}

UpdateOutcome UpdateSession::outcome() const {
  std::lock_guard lock(outcomeMutex_);
  return outcome_;
}

void UpdateSession::showSuccessMessage() {
  endRun(UpdateOutcome::succeeded());
  ui().messageBox(formatText("\n %s \n", text(kTextUpgraded).c_str()), text(kTextTitle),
                  MessageBoxButtons::Ok);
}

void UpdateSession::showUpdateFailure(FailureReason reason) {
  endRun(UpdateOutcome::failed(reason));
  ui().messageBox(text(kTextUpdateFailure) + "\n", text(kTextTitle), MessageBoxButtons::Ok);
}

bool UpdateSession::showHint(const std::string& text) {
  {
    std::lock_guard lock(boxMutex_);
    if (closeQuestionOpen_) {
      return false;
    }
    hintOpen_ = true;
  }
  ui().messageBox(text, this->text(kTextTitle), MessageBoxButtons::Ok);
  std::lock_guard lock(boxMutex_);
  hintOpen_ = false;
  return true;
}

bool UpdateSession::beginCloseQuestion() {
  std::lock_guard lock(boxMutex_);
  if (hintOpen_) {
    return false;
  }
  closeQuestionOpen_ = true;
  return true;
}

void UpdateSession::endCloseQuestion() {
  std::lock_guard lock(boxMutex_);
  closeQuestionOpen_ = false;
}

bool UpdateSession::closeQuestionOpen() const {
  std::lock_guard lock(boxMutex_);
  return closeQuestionOpen_;
}

void UpdateSession::refreshUpdateButton() {
  if (link.FindDevice() == 0) {
    ui().enableControl(ControlId::UpdateButton, false);
    return;
  }
  if (state.transferPending == 0 && state.deviceVersion != kVersionUnknown) {
    ui().enableControl(ControlId::UpdateButton, true);
  }
}

std::string_view outcomeKindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::None:
      return "none";
    case OutcomeKind::Succeeded:
      return "succeeded";
    case OutcomeKind::Failed:
      return "failed";
    case OutcomeKind::Cancelled:
      return "cancelled";
    case OutcomeKind::AwaitingDevice:
      return "awaiting_device";
  }
  return "none";
}

std::string_view failureReasonName(FailureReason reason) {
  switch (reason) {
    case FailureReason::None:
      return "none";
    case FailureReason::ImageUnreadable:
      return "image_unreadable";
    case FailureReason::WrongImage:
      return "wrong_image";
    case FailureReason::InvalidImage:
      return "invalid_image";
    case FailureReason::BelowVersionFloor:
      return "below_version_floor";
    case FailureReason::DeviceError:
      return "device_error";
    case FailureReason::DeviceSilent:
      return "device_silent";
    case FailureReason::DeviceLeft:
      return "device_left";
    case FailureReason::WriteFailed:
      return "write_failed";
    case FailureReason::Stopped:
      return "stopped";
  }
  return "none";
}

}  // namespace vantix
