// SPDX-License-Identifier: MIT
// The update button, the choice of the worker, and what the dialog does when devices come and
// go: keep the button in step with the device and resume a jl update when its device returns.
#include <chrono>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "app/probe.h"
#include "app/update_dialog.h"
#include "device/discovery.h"
#include "families/registry.h"
#include "session/image_facts.h"
#include "session/texts.h"

namespace vantix {
namespace {

/// How long a device that waits for its return may stay connected and silent before the
/// user is told to plug it out and in, and how often it is looked at meanwhile.
constexpr std::chrono::milliseconds kSilentDeviceGrace{8000};
constexpr std::chrono::milliseconds kSilentDeviceStep{100};

/// Whether a look at the devices that finds the unit, with its version known, offers it on the
/// button: its family says.
bool readyOnNotice(const UnitFacts& unit) {
  return familyOf(unit).readyOnNotice(unit);
}

}  // namespace

WorkerRoutine UpdateDialog::chooseWorker() const {
  return workerFor(factsOf(state));
}

void UpdateDialog::onUpdateClicked() {
  if (workerRunning_) {
    return;
  }
  clickUpdate();
  tellStatus();
}

void UpdateDialog::clickUpdate() {
  // A click always starts afresh: an image kept open by an earlier run is let go, so the
  // worker asks for a file and a confirmation. Only the return of the unit a kept image
  // belongs to sends it without asking.
  if (state.imageOpen != 0) {
    state.imageFile.close();
    state.imageOpen = 0;
  }
  // The button offers the unit the dialog probed. The link may hold another device since (a
  // worker's last search took one listed first; a search for a gone unit found nothing and
  // left its path behind): the device found now is asked who it is first, and unless it is the
  // probed one the click starts nothing; the button then offers it with its own facts.
  if (link.devicePath() != probed_.path) {
    if (link.findDevice() == 0) {
      setReadiness(Readiness::NoDevice);
      return;
    }
    if (link.devicePath() != probed_.path) {
      probeFoundDevice();
      applyButtonRuleAfterProbe();
      return;
    }
  }
  // The update is bound to its unit as it is now: what speaks of it later reads these facts.
  bound_ = probed_;
  updateUnit_ = unitOfFoundDevice();
  startWorker(workerFor(bound_));
}

DeviceChoice UpdateDialog::unitOfFoundDevice() {
  // By its USB port: a device that restarts under another identity (a receiver handing over,
  // a controller going to its boot loader) comes back at the same port, and another unit of
  // the same product never has it. A bus without ports gives the path, where more than one
  // served device is connected; the only one is followed under whatever identity it returns.
  const std::string port = link.devicePort();
  if (!port.empty()) {
    return {{}, port};
  }
  return servedPaths().size() > 1 ? DeviceChoice{link.devicePath(), {}} : DeviceChoice{};
}

std::set<std::string> UpdateDialog::servedPaths() {
  std::set<std::string> paths;
  for (const ServedDevice& served : listServedDevices(ports.bus, false)) {
    paths.insert(served.info.path);
  }
  return paths;
}

bool UpdateDialog::noteServedArrivals() {
  std::set<std::string> now = servedPaths();
  bool arrived = false;
  for (const std::string& path : now) {
    arrived = arrived || knownServedPaths_.count(path) == 0;
  }
  knownServedPaths_ = std::move(now);
  return arrived;
}

DeviceChoice UpdateDialog::updateUnitChoice() {
  DeviceChoice unit = link.choice();
  if (!updateUnit_.path.empty()) {
    unit.path = updateUnit_.path;
  }
  if (!updateUnit_.portPath.empty()) {
    unit.portPath = updateUnit_.portPath;
  } else if (unit.path.empty() && !bound_.path.empty() && servedPaths().count(bound_.path) != 0) {
    // No port to follow it by: while the interface it was updated on is still listed, that
    // is the unit, wherever another device is listed.
    unit.path = bound_.path;
  }
  return unit;
}

bool UpdateDialog::findUpdateUnit() {
  const DeviceChoice saved = link.choice();
  link.restrictTo(updateUnitChoice());
  const bool found = link.findDevice() != 0;
  link.restrictTo(saved);
  return found;
}

bool UpdateDialog::updateUnitListed() {
  const DeviceChoice unit = updateUnitChoice();
  for (const ServedDevice& served : listServedDevices(ports.bus, state.fam2007 != 0)) {
    if (unit.matches(served.info)) {
      return true;
    }
  }
  return false;
}

bool UpdateDialog::servedDeviceListed() {
  const DeviceChoice own = link.choice();
  for (const ServedDevice& served : listServedDevices(ports.bus, state.fam2007 != 0)) {
    if (own.matches(served.info)) {
      return true;
    }
  }
  return false;
}

void UpdateDialog::onWorkerEnded() {
  endWorker();
  tellStatus();
}

void UpdateDialog::endWorker() {
  joinFinishedWorker();
  if (arrivalWhileWorker_ && !workerRunning_) {
    arrivalWhileWorker_ = false;
    // Devices that arrived during the update are looked at now: our device's return takes
    // an interrupted transfer up again, and any other served device is probed, so the words
    // describe the device the button would update.
    if (link.findDevice() != 0) {
      ++workerEnds_;  // counted before a resume can start the next worker
      handleArrival();
      if (!workerRunning_) {
        applyButtonRuleAfterProbe();
      }
      return;
    }
    servedArrival_ = false;
  }
  // The worker's last search may have found another served device than the one probed (ours
  // left and one arrived with only a device-tree notice meanwhile): it is probed before the
  // button offers it, so a click uses its own facts, not the gone unit's.
  if (!workerRunning_ && !transferUnfinished() && link.found() &&
      link.devicePath() != probed_.path) {
    ++workerEnds_;
    probeFoundDevice();
    return;
  }
  ++workerEnds_;
}

void UpdateDialog::applyButtonRuleAfterProbe() {
  // The device-tree notices of these arrivals came while the worker owned the button; the
  // rule they would have applied is applied now, for the device just probed.
  const UnitFacts& unit = probed_;
  if (unit.deviceVersion == kVersionUnknown) {
    setReadiness(Readiness::VersionUnknown);
  } else if (readyOnNotice(unit)) {
    setReadiness(Readiness::Ready);
  }
}

void UpdateDialog::joinFinishedWorker() {
  if (workerThread_.joinable() && !workerRunning_) {
    workerThread_.join();
  }
}

void UpdateDialog::startWorker(WorkerRoutine routine) {
  // One worker at a time: a start while a worker still runs starts nothing.
  if (workerRunning_) {
    return;
  }
  joinFinishedWorker();

  frontEnd().successMark(false);
  lastVerified_.reset();
  if (link.openDevice() == 0) {
    return;
  }
  deviceAway_ = false;
  beginRun();
  state.idleFlag = 0;
  setReadiness(Readiness::Busy);
  frontEnd().progress(0);

  workerRunning_ = true;
  probeCurrent_ = false;  // the worker's words are its own from here
  // Told before the thread runs, so it comes before any line of the run's own.
  showStatus({DeviceStatus::Updating, {}, {}});
  ++workerStarts_;  // before the thread: everything the worker does counts for this start
  try {
    // The worker takes part in the clock's waits from before it starts until its end, after
    // its end is posted.
    workerThread_ = std::thread(
        [this, routine, removals = removalNotices_.load(), share = ClockShare(clock())]() mutable {
          share.bind();
          checkingWorker_ = true;
          routine(*this);
          checkHeldSuccess();
          checkingWorker_ = false;
          // A worker that says itself that its run waits for the device has told the device to
          // restart: the device is to leave and come back.
          const bool toldToRestart = outcome().kind == OutcomeKind::AwaitingDevice;
          if (stopRequested()) {
            state.idleFlag = 1;  // stopped: whatever the worker left pending, no update runs now
          }
          recordUnsaidOutcome();
          hintWhenTheDeviceStaysSilent(removals, toldToRestart);
          workerRunning_ = false;
          clock().notify();
          postToDialog([this] { onWorkerEnded(); });
        });
  } catch (const std::system_error&) {
    // No thread: the update stays marked as running and the button disabled, as the platform
    // leaves them when it cannot create a thread.
    workerRunning_ = false;
  }
}

void UpdateDialog::checkHeldSuccess() {
  if (!successHeld()) {
    return;
  }
  checkingAfterSuccess_ = true;
  if (onCheckAfterSuccess) {
    onCheckAfterSuccess(true);
  }
  const VerifiedVersion verified =
      verifyAfterSuccess(*this, readImageFacts(ports.files, imagePath));
  checkingAfterSuccess_ = false;
  if (onCheckAfterSuccess) {
    onCheckAfterSuccess(false);
  }
  lastVerified_ = verified;
  if (verified.verdict == Verification::Stopped) {
    // The person's stop ended the check: the run is a stop, which no box tells in a window
    // that closes and the command line tells in its own line.
    overturnHeldSuccess(FailureReason::Stopped, std::nullopt);
    return;
  }
  const std::string line = verificationText(ports.language, verified);
  if (verified.holds()) {
    frontEnd().verified({line, text(kTextTitle),
                         verified.verdict == Verification::Verified ? NoticeKind::Information
                                                                    : NoticeKind::Warning});
    tellHeldSuccess();
    return;
  }
  overturnHeldSuccess(verified.verdict == Verification::Differs ? FailureReason::VersionDiffers
                                                                : FailureReason::VersionUnread,
                      Notice{line, text(kTextTitle), NoticeKind::Error});
}

void UpdateDialog::recordUnsaidOutcome() {
  if (outcome().kind != OutcomeKind::None) {
    return;
  }
  if (stopRequested()) {
    endRun(UpdateOutcome::failed(FailureReason::Stopped));
  } else if (transferUnfinished()) {
    // A jl transfer broke off with its image kept: it goes on when the device comes back.
    endRun(UpdateOutcome::awaitingDevice());
  } else {
    // The run stopped without a message of its own: an exchange found no answer.
    endRun(UpdateOutcome::failed(FailureReason::DeviceSilent));
  }
}

void UpdateDialog::hintWhenTheDeviceStaysSilent(unsigned removalsAtStart, bool toldToRestart) {
  if (outcome().kind != OutcomeKind::AwaitingDevice) {
    return;
  }
  // A device told to restart leaves within a moment, and its return resumes the update. One
  // that stays connected and silent, or that was told to restart, left and does not come back
  // (a receiver that took its start request and never showed up as the controller), would
  // leave the user waiting without a word: after the grace time, the user is told what brings
  // it back. Looking every step keeps the virtual clock of the tests moving, and the user's
  // stop request ends the wait within a step.
  const auto unitConnected = [this] {
    for (const ServedDevice& served : listServedDevices(ports.bus, false)) {
      if (updateUnit_.matches(served.info)) {
        return true;
      }
    }
    return false;
  };
  // Another device's removal is no sign of ours: a unit that was not told to restart has moved
  // only when it is gone (its return resumes the update); a resumed run ends the wait too.
  const auto moved = [&] {
    if (stopRequested() || outcome().kind != OutcomeKind::AwaitingDevice) {
      return true;
    }
    if (removalNotices_ == removalsAtStart) {
      return false;
    }
    // Told to restart, it has moved once its own handle saw it leave and it is listed again:
    // still listed without having left is a unit that stays silent where it is.
    return toldToRestart ? link.openedDeviceGone() && unitConnected() : !unitConnected();
  };
  for (auto waited = std::chrono::milliseconds(0); waited < kSilentDeviceGrace && !moved();
       waited += kSilentDeviceStep) {
    clock().sleepFor(kSilentDeviceStep);
  }
  // The hint never opens over the close question: while the user is asked whether to stop,
  // it waits for the answer (a stop ends the wait without a hint).
  while (!moved()) {
    if (showHint(silentDeviceHintText(ports.language))) {
      return;
    }
    clock().sleepFor(kSilentDeviceStep);
  }
}

void UpdateDialog::giveUpInterruptedTransfer() {
  state.imageFile.close();
  state.imageOpen = 0;
  state.transferPending = 0;
  state.targetKind = 0;
  state.bootFlag = 0;
  state.idleFlag = 1;
  deviceAway_ = false;
  showUpdateFailure(FailureReason::DeviceLeft);
}

bool UpdateDialog::transferUnfinished() const {
  return state.transferPending == 1 || state.imageOpen == 1;
}

void UpdateDialog::noteDeviceGone() {
  deviceAway_ = true;
  if (workerRunning_) {
    noteDeviceLeftDuringUpdate();
  }
}

void UpdateDialog::handleArrival() {
  const bool servedArrival = std::exchange(servedArrival_, false);
  if (transferUnfinished()) {
    // Another device arrived while ours, still connected, waits for its unfinished transfer
    // to go on: the update's words are left as they are, so that its return still resumes it
    // and no later click sends the kept image without a question.
    if (!deviceAway_) {
      return;
    }
    // Ours is away. Only its own return takes the transfer up again; another unit (of the same
    // product, even) is never written with its image.
    if (!findUpdateUnit()) {
      if (!servedArrival) {
        return;  // a device we do not serve: ours may still come back
      }
      // Another served device was plugged in instead: the interrupted update is over, and the
      // new device is probed and waits for a click.
      giveUpInterruptedTransfer();
      if (link.findDevice() == 0) {
        return;
      }
    }
  }
  // An update resumes only when its own device has come back (it was seen to leave), its
  // family goes on after a restart and the words still show the transfer unfinished; an
  // arrival of any other device never starts, stops or repeats an update.
  // The unit as it has come back (a receiver returns as the jl controller it restarted as).
  const UnitFacts returned = factsOf(state);
  const ProtocolFamily& family = familyOf(returned);
  const WorkerRoutine resumed = family.worker();
  const bool resume =
      resumed != nullptr && family.resumesOnReturn(returned) && deviceAway_ && transferUnfinished();
  // Our device came back, but not as a device that takes the image left open for it (a
  // receiver that did not take its start request comes back as itself): the hand-over did not
  // happen, so the image is let go and the user can start again.
  if (deviceAway_ && !family.takesKeptImage() && state.imageOpen == 1) {
    state.imageFile.close();
    state.imageOpen = 0;
    state.idleFlag = 1;
    showUpdateFailure(FailureReason::DeviceError);
  }
  deviceAway_ = false;
  // What the resume rule read, should the device leave again before its worker starts.
  const std::uint32_t targetKind = state.targetKind;
  const std::uint32_t bootFlag = state.bootFlag;
  const std::uint32_t transferPending = state.transferPending;
  // The probe comes before the returning device's worker, not beside it: its identity
  // exchange would otherwise replace the addresses the worker's own exchange has learnt.
  probeFoundDevice();
  if (resume) {
    const unsigned starts = workerStarts_;
    startWorker(resumed);
    if (workerStarts_ == starts) {
      // The device left again before its worker could open it (it restarted once more): the
      // transfer still waits for it, and its next return takes it up, as this one would have.
      state.targetKind = targetKind;
      state.bootFlag = bootFlag;
      state.transferPending = transferPending;
      deviceAway_ = true;
    }
  }
}

void UpdateDialog::probeFoundDevice() {
  state.transferPending = 0;
  state.targetKind = 0;
  state.bootFlag = 0;
  probeDevice(*this);
  noteProbedDevice();
}

int UpdateDialog::onDeviceChange(DeviceChange code) {
  handleDeviceChange(code);
  tellStatus();
  return 1;
}

void UpdateDialog::onArrival(bool found, bool updateBound, const std::string& treeProbed) {
  if (!found) {
    servedArrival_ = servedArrival_ && updateBound;
    return;
  }
  if (updateBound) {
    // The running worker's words and its device are left alone; the arrival is looked at
    // again when the worker has ended.
    arrivalWhileWorker_ = true;
    return;
  }
  if (!treeProbed.empty() && treeProbed == link.devicePath() && !transferUnfinished()) {
    // The device-tree notice just before this arrival has asked this very device.
    servedArrival_ = false;
    deviceAway_ = false;
    return;
  }
  if (probeCurrent_ && !deviceAway_ && !transferUnfinished() && link.devicePath() == probed_.path &&
      probed_.deviceVersion != kVersionUnknown) {
    // Another device arrived beside ours, which stayed where it was and has told its
    // version since: its probe's words still describe it, and the button keeps offering it.
    // Asking it again would tell nothing new and hold this thread for a whole probe (a
    // receiver's takes seconds), so the update would wait behind it.
    servedArrival_ = false;
    return;
  }
  handleArrival();
}

void UpdateDialog::handleDeviceChange(DeviceChange code) {
  // Taken before the search: a worker that ends while the search runs may have changed the
  // devices the search saw (a receiver handing over), so its end decides, with a search of its
  // own, what the arrival means.
  const bool workerWasRunning = workerRunning_;
  // Every notice refreshes the list of served devices, so a node taken by a new device after
  // another one left (hidraw numbers are reused) counts as an arrival.
  if (noteServedArrivals()) {
    servedArrival_ = true;
  }
  const std::string treeProbed = std::exchange(treeProbedPath_, {});
  // While an update runs, its unit's facts are the worker's: the search only looks (for that
  // unit, then for any served device) and writes nothing the worker reads.
  const bool updateBound = workerWasRunning || workerRunning_;
  const bool found =
      updateBound ? updateUnitListed() || servedDeviceListed() : link.findDevice() != 0;
  // Notices come for every HID interface of the machine. Ours has left when the device the
  // link last opened says so through its own handle (it may have come back already, under
  // another identity or at the same path). A search that finds nothing does not say it: the
  // 2007 rule passes over a device that is still connected.
  if (link.openedDeviceGone()) {
    noteDeviceGone();
  }
  switch (code) {
    case DeviceChange::NodesChanged:
      if (!found) {
        setReadiness(Readiness::NoDevice);
      } else if (!updateBound && !transferUnfinished() && link.devicePath() != probed_.path) {
        // The device found is not the one the words describe (its notices were lost, or it
        // is listed before it): it is asked who it is before the button offers it.
        probeFoundDevice();
        treeProbedPath_ = probed_.path;
        applyButtonRuleAfterProbe();
      } else if (!workerRunning_ && readyOnNotice(factsOf(state)) &&
                 state.deviceVersion != kVersionUnknown) {
        // A running worker owns the button: a click could not start anything.
        setReadiness(Readiness::Ready);
      }
      break;
    case DeviceChange::Arrival:
      onArrival(found, updateBound, treeProbed);
      break;
    case DeviceChange::RemoveComplete:
      if (!found) {
        debug().write(text(kTextTitle) + "\n");
        setReadiness(Readiness::NoDevice);
      } else if (!workerWasRunning && !workerRunning_ && !transferUnfinished() &&
                 link.devicePath() != probed_.path) {
        // The device probed last has gone and another served device is found now: the words
        // (its version, the ROM layout's variant) are still the gone device's, so the one
        // found is asked who it is before the button offers it.
        probeFoundDevice();
        applyButtonRuleAfterProbe();
      }
      break;
  }
}

}  // namespace vantix
