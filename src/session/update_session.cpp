// SPDX-License-Identifier: MIT
#include "session/update_session.h"

#include "common/format.h"

namespace vantix {

// Keeps the record of one update run and passes its messages to the front end. After beginRun,
// endRun lets the first final outcome stand, and a success may be held until tellHeldSuccess or
// overturnHeldSuccess settles it. Worker and dialog threads meet here, so the outcome and the pair
// of box flags each have a mutex.
UpdateSession::UpdateSession(Ports& ports_, UpdateState& state_)
    : ports(ports_), state(state_), link(ports_.bus, ports_.notices, ports_.debug, state_) {}

UpdateSession::~UpdateSession() {
  transferFile.close();
}

void UpdateSession::noteDeviceLeftDuringUpdate() {
  // Set before the notify, so a thread woken by it already finds the flag true.
  deviceLeft_ = true;
  clock().notify();
}

void UpdateSession::beginRun() {
  deviceLeft_ = false;
  successHeld_ = false;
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

void UpdateSession::tellOutcome(UpdateOutcome outcome, Notice shown) {
  endRun(outcome);
  frontEnd().outcome(outcome, shown);
}

void UpdateSession::showSuccessMessage() {
  if (holdsSuccess()) {
    debug().write(std::string(kSuccessHeldLine));
    endRun(UpdateOutcome::succeeded());
    // If the run already recorded a failure, endRun keeps it, so the outcome is read back and
    // nothing is held.
    successHeld_ = outcome().kind == OutcomeKind::Succeeded;
    return;
  }
  successHeld_ = false;
  tellHeldSuccess();
}

void UpdateSession::tellHeldSuccess() {
  successHeld_ = false;
  tellOutcome(UpdateOutcome::succeeded(), {formatText("\n %s \n", text(kTextUpgraded).c_str()),
                                           text(kTextTitle), NoticeKind::Information});
  frontEnd().successMark(true);
}

void UpdateSession::overturnHeldSuccess(FailureReason failure, std::optional<Notice> shown) {
  successHeld_ = false;
  const UpdateOutcome failed = UpdateOutcome::failed(failure);
  {
    std::lock_guard lock(outcomeMutex_);
    // Written directly because endRun would keep the recorded success. Any other outcome stays,
    // though a given notice is still shown.
    if (outcome_.kind == OutcomeKind::Succeeded) {
      outcome_ = failed;
    }
  }
  if (shown) {
    frontEnd().outcome(failed, *shown);
  }
}

void UpdateSession::showUpdateFailure(FailureReason reason) {
  tellOutcome(UpdateOutcome::failed(reason),
              {text(kTextUpdateFailure) + "\n", text(kTextTitle), NoticeKind::Error});
}

void UpdateSession::describeOffer(Offer& /*offer*/, bool /*promptShowsDevice*/) {}

bool UpdateSession::showHint(const std::string& text) {
  {
    std::lock_guard lock(boxMutex_);
    if (closeQuestionOpen_) {
      return false;
    }
    hintOpen_ = true;
  }
  // Shown with boxMutex_ released, so beginCloseQuestion can answer false at once instead of
  // waiting for the notice to return.
  frontEnd().notice({text, this->text(kTextTitle), NoticeKind::Warning});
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

void UpdateSession::setReadiness(Readiness now) {
  // Stored first, so a front end that calls readiness() from its callback gets the new value.
  readiness_ = now;
  frontEnd().readiness(now);
}

void UpdateSession::refreshUpdateButton() {
  if (link.findDevice() == 0) {
    setReadiness(Readiness::NoDevice);
    return;
  }
  // Only kVersionUnknown blocks here; 0 and kVersionNone count as known versions.
  if (state.transferPending == 0 && state.deviceVersion != kVersionUnknown) {
    setReadiness(Readiness::Ready);
  }
}

}  // namespace vantix
