// SPDX-License-Identifier: MIT
// UpdateDialog: the main dialog as the update logic sees it: start-up, the update button, the
// close check and the device-change notices. It is the update session its workers run on, and
// knows no window toolkit: the window (or the command line) implements the user-interface port.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/dialog_loop.h"
#include "app/status_line.h"
#include "app/verify_version.h"
#include "ports/device_notices.h"
#include "session/unit_facts.h"
#include "session/update_session.h"

namespace vantix {

class UpdateDialog final : public UpdateSession, public DeviceChangeSink {
 public:
  UpdateDialog(Ports& ports, UpdateState& state);
  /// Waits for a worker that still runs (the link is closed first, so it ends quickly).
  ~UpdateDialog() override;
  UpdateDialog(const UpdateDialog&) = delete;
  UpdateDialog& operator=(const UpdateDialog&) = delete;

  // The dialog's behaviour. Everything here runs on the dialog thread.

  /// Where device-change notices and worker ends are handed to the dialog thread. Set by the
  /// front end before beginDialog; the loop outlives the dialog.
  void setDialogLoop(DialogLoop* loop) { loop_ = loop; }
  /// Called on the worker's thread as the check after a success begins (true) and ends
  /// (false). Set before any worker starts.
  std::function<void(bool begun)> onCheckAfterSuccess;
  /// Initialisation: texts, controls, first search and probe, update button. Returns 1.
  int beginDialog();
  /// The close check. True when the dialog is to end; while an update runs the user is asked,
  /// and OK asks the worker to stop and waits for it at most 1000 ms.
  bool mayClose();
  /// The update button's click: starts the worker of the connected family.
  void onUpdateClicked();
  /// The common start of a worker: open the link, mark the update as running, start `routine`
  /// on its own thread. Starts nothing while a worker still runs.
  void startWorker(WorkerRoutine routine);
  /// A device-change notice. Returns 1.
  int onDeviceChange(DeviceChange code);
  /// After the dialog has ended: the link is closed so that a worker still running stops
  /// talking to the device and ends.
  void dialogEnded();

  /// The worker routine for the unit the words describe now.
  WorkerRoutine chooseWorker() const;
  bool workerRunning() const { return workerRunning_; }
  /// How many workers have been started so far. A worker can be over before the call that
  /// started it returns; a front end tells that it started from this count.
  unsigned workerStarts() const { return workerStarts_; }
  /// How many worker ends the dialog thread has handled (joined, and a waiting arrival looked
  /// at). Equal to workerStarts() once the dialog has caught up with every worker.
  unsigned workerEnds() const { return workerEnds_; }
  /// Waits (on the clock) at most `timeout` for the running worker to end.
  bool waitForWorker(std::chrono::milliseconds timeout);
  /// Finds the unit the last click's update belongs to, as it is connected now (under whatever
  /// identity it has at its port); on true the link holds it and its family flags. Another
  /// device listed before it is never taken for it. The thread that owns the link: the dialog
  /// thread with no worker running, or the worker's in its check after success.
  bool findUpdateUnit();
  /// How long the check after a success waits for a unit that restarts. Set before the click.
  std::chrono::milliseconds restartWait = kRestartWait;
  /// What the last run's check after its success found; nothing when no such check ran (the
  /// run did not succeed, or the click started none). Read once the worker has ended.
  const std::optional<VerifiedVersion>& lastVerified() const { return lastVerified_; }
  /// The running worker is in its check after a success (asking its unit again, waiting for it
  /// within restartWait). Any thread.
  bool checkingAfterSuccess() const { return checkingAfterSuccess_; }
  /// The device the link holds now has just been asked who it is: the words describe it, and
  /// they are kept as its facts.
  void noteProbedDevice() {
    probed_ = factsOf(state, link);
    probeCurrent_ = true;
  }

  /// The unit the dialog probed last, as its probe left its facts: the unit the button offers.
  const UnitFacts& probedUnit() const { return probed_; }
  /// The unit the last click's update belongs to, with its facts as they were at the click. What
  /// speaks of that update once its worker has ended (the check after success, its record)
  /// reads these, whatever was plugged in, listed or probed since.
  const UnitFacts& boundUnit() const { return bound_; }
  /// What the running update knows of its unit: the words, which only its worker writes while
  /// it runs (the dialog thread's searches only look meanwhile). The fit check and the
  /// confirmation, which come within the worker's run, read these.
  UnitFacts updateFacts() const { return factsOf(state, link); }
  /// The confirmation's note on the chosen image against the running update's unit (see
  /// confirmationNoteFor), and Cancel its default for an image older than the unit's firmware
  /// or the version it has already (declinedByDefault). Nothing for a file it cannot read.
  void describeOffer(Offer& offer, bool promptShowsDevice) override;

  /// What the status line says while no worker runs, from what the dialog knows: an update
  /// waits for its device to come back; no device; a stop, with whether it touched the
  /// firmware; or the device probed last, its kind and version. Dialog thread.
  StatusFacts statusNow();
  /// Tells the front end the status line of statusNow(); the dialog does so after each thing
  /// it handles (its start, a click, a device change, a worker's end) unless a worker runs:
  /// then the run tells its own lines (startWorker, tellRestartWait).
  void tellStatus();
  /// On the worker's thread, in its check after a success: the device is awaited as it
  /// restarts (true), or the wait is over and the run goes on (false).
  void tellRestartWait(bool waiting);

  // DeviceChangeSink: hands the notice to the dialog thread.
  void postDeviceChange(DeviceChange event) override;

 private:
  void joinFinishedWorker();
  /// What a click does (onUpdateClicked tells the status after it).
  void clickUpdate();
  /// What a worker's end does on the dialog thread (onWorkerEnded tells the status after it).
  void endWorker();
  /// What a device-change notice does (onDeviceChange tells the status after it).
  void handleDeviceChange(DeviceChange code);
  /// An arrival notice, after the search (`found`; `updateBound` while a worker runs or ran
  /// during the search; `treeProbed`: the device a device-tree notice just before asked).
  void onArrival(bool found, bool updateBound, const std::string& treeProbed);
  /// On the dialog thread once a worker has ended: an arrival that had to wait is handled now.
  void onWorkerEnded();
  /// What an arrival of a device does while no worker runs: the reset of the transfer words,
  /// the probe, and the resume of an interrupted jl update when its device has come back.
  void handleArrival();
  /// At a worker's end, for a run that did not say how it ended: stopped by the user, waiting
  /// for its device to come back, or ended by an exchange without an answer.
  void recordUnsaidOutcome();
  /// On the worker's thread, after a run that waits for its device: tells the user to plug
  /// the device out and in when no device has left since `removalsAtStart` (the count of
  /// removal notices when the run began) and the update is not stopped within the grace time;
  /// when the worker `toldToRestart` its device, also when it left and its unit is not back.
  void hintWhenTheDeviceStaysSilent(unsigned removalsAtStart, bool toldToRestart);
  /// On the worker's thread, as the last step of a run that succeeded: the device is asked
  /// again (verifyAfterSuccess), and only then is the success told, with what it told, or
  /// overturned by a version that differs or none where its family could tell.
  void checkHeldSuccess();
  /// A worker the dialog started holds its success for its check; a routine run by itself
  /// (on the caller's thread) tells it at once.
  bool holdsSuccess() const override { return checkingWorker_; }
  /// Whether a close needs the user's word: an update runs, or one waits for its device.
  bool updateUnderWay() const;
  /// Our device was seen to leave (its handle says it is gone).
  void noteDeviceGone();
  /// The unit a click's update belongs to, as the device found now.
  DeviceChoice unitOfFoundDevice();
  /// How the update's unit is told from other devices: its port, or without ports the path
  /// it was updated on while that is listed, within the dialog's own restriction.
  DeviceChoice updateUnitChoice();
  /// Whether the update's unit is listed now; writes nothing (a look while its worker runs).
  bool updateUnitListed();
  /// Whether any device the dialog may take is listed now; writes nothing.
  bool servedDeviceListed();
  /// The interfaces of served devices connected now.
  std::set<std::string> servedPaths();
  /// Whether a served device has arrived since the last look (at a notice).
  bool noteServedArrivals();
  /// The transfer that waits for its device is given up: another device came instead.
  void giveUpInterruptedTransfer();
  /// Resets the transfer words and probes the device discovery found, noting which one it was.
  void probeFoundDevice();
  /// After a probe of devices that arrived during a worker: the button rule of the device-tree
  /// notice, which the running worker kept out.
  void applyButtonRuleAfterProbe();
  /// Whether the words show a transfer that has not finished: one under way or interrupted,
  /// or an image left open for the device that comes back.
  bool transferUnfinished() const;
  /// Hands `task` to the dialog thread; it is dropped if the dialog is gone by then.
  void postToDialog(std::function<void()> task);
  /// Shows the status line for `facts`, unless it says that already. The dialog thread while
  /// no worker runs, the worker while it runs: never both at once.
  void showStatus(const StatusFacts& facts);

  std::atomic<DialogLoop*> loop_{nullptr};
  /// Tasks handed to the dialog thread hold this weakly: once the dialog is gone they do
  /// nothing (they run on the dialog thread, where the dialog is destroyed too).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Dialog thread only.
  /// An arrival came while a worker ran; it is handled once the worker has ended.
  bool arrivalWhileWorker_ = false;
  /// Our device was seen to leave and has not been seen to arrive since.
  bool deviceAway_ = false;
  /// A served device arrived that the dialog has not looked at yet.
  bool servedArrival_ = false;
  /// The served devices' interfaces at the last notice.
  std::set<std::string> knownServedPaths_;
  /// The unit the last click's update belongs to; a kept image goes to it alone.
  DeviceChoice updateUnit_;
  /// The unit of the last click's update, as it was at the click (its path is the interface
  /// the update began on: the unit, while it stays listed, on a bus that gives no ports).
  UnitFacts bound_;
  /// The device a device-tree notice has just probed, for the arrival notice that may follow
  /// it; empty after any other notice.
  std::string treeProbedPath_;
  /// The device the dialog probed last, with the facts its probe left (the words describe it
  /// until a search takes another device or a worker runs).
  UnitFacts probed_;
  /// No worker has run since the dialog's last probe: what it left in `probed_` is still what
  /// the device told (a worker's check after its success probes the unit again).
  std::atomic<bool> probeCurrent_{false};
  std::thread workerThread_;  ///< the last worker started
  std::atomic<bool> workerRunning_{false};
  std::atomic<unsigned> workerStarts_{0};
  /// Removal notices received, on any thread: a device that restarts is seen to leave here.
  std::atomic<unsigned> removalNotices_{0};
  std::atomic<unsigned> workerEnds_{0};
  /// A worker started by startWorker runs (worker's thread).
  std::atomic<bool> checkingWorker_{false};
  std::atomic<bool> checkingAfterSuccess_{false};
  /// Written by the worker's check, read after its end.
  std::optional<VerifiedVersion> lastVerified_;
  /// The status line shown last (see showStatus for who writes it).
  std::string shownStatus_;
};

}  // namespace vantix
