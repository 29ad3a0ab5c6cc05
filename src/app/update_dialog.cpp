// SPDX-License-Identifier: MIT
#include "app/update_dialog.h"

#include "app/probe.h"
#include "app/update_attempt.h"
#include "common/format.h"
#include "families/registry.h"

namespace vantix {

UpdateDialog::UpdateDialog(Ports& ports_, UpdateState& state_) : UpdateSession(ports_, state_) {}

UpdateDialog::~UpdateDialog() {
  // This dialog is the link's notice sink, and its sink part is taken apart before the
  // session's link: a notice from another thread (a device of another session leaving) must
  // not reach it half gone.
  link.stopDeviceChange();
  if (workerThread_.joinable()) {
    link.closeLink();
    workerThread_.join();
  }
}

void UpdateDialog::describeOffer(Offer& offer, bool promptShowsDevice) {
  const ImageFacts image = readImageFacts(ports.files, imagePath);
  if (imagePath.empty() || image.problem != FileProblem::None) {
    return;
  }
  const UnitFacts unit = updateFacts();
  offer.note = confirmationNoteFor(image, unit, promptShowsDevice, ports.language);
  offer.cancelIsDefault = declinedByDefault(versionStep(unit, image));
}

int UpdateDialog::beginDialog() {
  frontEnd().opening();

  blockBuffer.fill(0);
  imageVersion = 0;
  imageDataLength = 0;
  imageParam = 0;
  imageOffset = 0;
  state.idleFlag = 1;
  // Notices go to this dialog; the first search registers for them, so this comes first.
  link.setNoticeSink(this);
  state.deviceVersion = kVersionUnknown;
  state.firmwareErased = 0;

  knownServedPaths_ = servedPaths();
  if (link.findDevice() != 0) {
    probeDevice(*this);
    noteProbedDevice();
    if (state.transferPending == 0 && state.deviceVersion != kVersionUnknown) {
      setReadiness(Readiness::Ready);
    }
  } else {
    setReadiness(Readiness::NoDevice);
  }
  state.transferStage = 3;
  tellStatus();
  return 1;
}

bool UpdateDialog::updateUnderWay() const {
  return state.idleFlag == 0 && (workerRunning_ || transferUnfinished());
}

bool UpdateDialog::mayClose() {
  // Nothing runs and nothing waits for its device: the window closes at once.
  if (!updateUnderWay()) {
    if (workerRunning_) {
      requestStop();  // a worker past its transfer (its check after success): its wait ends
    }
    return true;
  }
  const std::string question = formatText("\n   %s   \n", text(kTextStopQuestion).c_str());
  // Cancel is the question's default; it closes by itself (as Cancel) when the update ends
  // while it is open, and the window stays for the update's own last message. An update that
  // waits for its device is not over when its worker ends.
  const auto updateOver = [this] { return !updateUnderWay(); };
  // A hint's box is open: the user answers it first; the close question never covers it.
  if (!beginCloseQuestion()) {
    return false;
  }
  const bool stop =
      frontEnd().askToStop({question, text(kTextWarning), NoticeKind::Warning}, updateOver);
  endCloseQuestion();
  if (!stop) {
    return false;
  }
  requestStop();
  waitForWorker(std::chrono::milliseconds(1000));
  return true;
}

bool UpdateDialog::waitForWorker(std::chrono::milliseconds timeout) {
  return clock().waitFor([this] { return !workerRunning_.load(); }, timeout);
}

void UpdateDialog::dialogEnded() {
  requestStop();
  link.closeLink();
}

void UpdateDialog::postToDialog(std::function<void()> task) {
  DialogLoop* loop = loop_;
  if (loop == nullptr) {
    return;
  }
  loop->post([alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
    if (alive.lock()) {
      task();
    }
  });
}

StatusFacts UpdateDialog::statusNow() {
  if (updateUnderWay()) {
    return {DeviceStatus::AwaitingReturn, {}, {}};
  }
  // A device may be back before its arrival is handled (a unit that restarted for the check
  // after its success): only a look that finds none says there is none.
  if (readiness() == Readiness::NoDevice && !servedDeviceListed()) {
    return {DeviceStatus::NoDevice, {}, {}};
  }
  // A stopped update's device is as the stop left it until it is updated again, or another
  // device is the one found.
  if (outcome() == UpdateOutcome::failed(FailureReason::Stopped) && probed_.path == bound_.path) {
    // Stopped during the check after its success, it has taken the whole image.
    if (lastVerified_ && lastVerified_->verdict == Verification::Stopped) {
      return {DeviceStatus::StoppedInCheck, {}, {}};
    }
    return {
        firmwareTouched() ? DeviceStatus::StoppedTouched : DeviceStatus::StoppedUntouched, {}, {}};
  }
  return foundStatus(probed_);
}

void UpdateDialog::tellStatus() {
  // A running worker's line is its own: its start, a wait for its unit to restart and the end
  // of that wait are told as they happen, and its end brings the dialog's look again. A look
  // taken meanwhile would see the run at whatever step it has reached by then (done already,
  // for a quick one) and show that out of turn.
  if (workerRunning_) {
    return;
  }
  showStatus(statusNow());
}

void UpdateDialog::tellRestartWait(bool waiting) {
  showStatus({waiting ? DeviceStatus::RestartWait : DeviceStatus::Updating, {}, {}});
}

void UpdateDialog::showStatus(const StatusFacts& facts) {
  std::string line = statusLineText(ports.language, facts);
  if (line != shownStatus_) {
    shownStatus_ = line;
    frontEnd().status(line);
  }
}

void UpdateDialog::postDeviceChange(DeviceChange event) {
  if (event == DeviceChange::RemoveComplete) {
    ++removalNotices_;
  }
  postToDialog([this, event] { onDeviceChange(event); });
}

}  // namespace vantix
