// SPDX-License-Identifier: MIT
// UpdateSession: everything one update of one device works with. It reaches the machine
// through the ports, talks to its device through its own link, and holds the shared state, the
// image fields the workers use and each family's own context. The workers, the probe and the
// image selection take a session; the dialog above them is one. Sessions share nothing, so one
// process can update several devices, each in a session of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "device/hid_link.h"
#include "ports/outcome.h"
#include "ports/ports.h"
#include "session/family_contexts.h"
#include "session/image_facts.h"
#include "session/image_file.h"
#include "session/texts.h"
#include "session/update_state.h"

namespace vantix {

class UpdateSession;

/// A worker routine: runs one update on the session's link and state; its result is the
/// thread's exit code, which nothing reads (the run's outcome says how it ended).
using WorkerRoutine = int (*)(UpdateSession&);

/// The debug line of a worker's success held for the check after it.
inline constexpr std::string_view kSuccessHeldLine =
    "The device has taken the whole image; its success is told once it is asked again.\n";

class UpdateSession {
 public:
  UpdateSession(Ports& ports, UpdateState& state);
  virtual ~UpdateSession();
  UpdateSession(const UpdateSession&) = delete;
  UpdateSession& operator=(const UpdateSession&) = delete;

  Ports& ports;
  UpdateState& state;

  UpdateFrontEnd& frontEnd() { return ports.frontEnd; }
  DebugOutput& debug() { return ports.debug; }
  Clock& clock() { return ports.clock; }
  FileSystem& files() { return ports.files; }
  /// The text of `index` in the user's language at this moment.
  std::string text(int index) { return loadText(ports.language, index); }

  /// The link to the device.
  DeviceLink link;

  /// The context a family keeps in this session (see FamilyContexts).
  template <class Context>
  Context& family() {
    return families_.get<Context>();
  }

  /// The front end's check of a chosen file before anything else is done with it: whether the
  /// device's family can use it. A file it refuses is said to be invalid, or too large for the
  /// device, before any question, and nothing is sent. None: every file goes on to the
  /// worker's own checks. Called on the worker's thread.
  std::function<ImageFit(const std::string& path)> imageFits;

  /// The front ends' own word on the offer of the image at imagePath, added before the
  /// question is shown: the note on how its version stands to the device's (with the device's
  /// version unless `promptShowsDevice`), and whether declining is the default answer. A bare
  /// session adds nothing; the dialog asks the unit's family. Called on the worker's thread.
  virtual void describeOffer(Offer& offer, bool promptShowsDevice);

  // Update fields. One worker at a time uses them; they keep their values between runs.
  std::string imagePath;                        ///< full path of the chosen image
  ImageFile transferFile;                       ///< the session's own image file object
  std::array<std::uint8_t, 128> blockBuffer{};  ///< image bytes on their way to the device
  std::uint32_t imageVersion = 0;               ///< version word of the chosen image
  std::uint32_t imageDataLength = 0;            ///< payload length of the chosen image
  std::uint32_t imageParam = 0;                 ///< erase address of the chosen image
  std::uint32_t imageOffset = 0;                ///< payload bytes sent so far

  /// Why an exchange found no answer: DeviceLeft when the device's own handle says it has
  /// left, `otherwise` when it is still there (silent, or refusing a report).
  FailureReason noAnswerReason(FailureReason otherwise) const {
    return link.openedDeviceGone() ? FailureReason::DeviceLeft : otherwise;
  }

  /// Whether the device was seen to leave while the running worker talks to it. The dialog
  /// thread notes it from a removal notice; the packet worker ends its transfer on it.
  bool deviceLeftDuringUpdate() const { return deviceLeft_; }
  void noteDeviceLeftDuringUpdate();

  /// The user asked the running update to stop (the window's close check, the command line's
  /// interrupt or time-out), or the dialog has ended. The packet worker obeys it at its next
  /// report; the others run to their end. Kept apart from the idle word, which says only
  /// whether an update runs.
  bool stopRequested() const { return stopRequested_; }
  void requestStop() { stopRequested_ = true; }

  /// Whether a worker of this session has sent its device a command that may change what its
  /// memory holds (an erase, image data, or a start request the device may erase on), so that
  /// a stop may leave it without working firmware. A receiver's start request only restarts
  /// it and does not count. Kept for the session's life, across the runs of one update.
  bool firmwareTouched() const { return firmwareTouched_; }
  void noteFirmwareTouched() {
    if (!firmwareTouched_.exchange(true) && onFirmwareTouched) {
      onFirmwareTouched();
    }
  }
  /// Called on the worker's thread the first time the session's firmware is touched. Set
  /// before any worker starts.
  std::function<void()> onFirmwareTouched;

  /// A new run begins: no outcome yet, the device has not left, no stop asked.
  void beginRun();
  /// Records how the run ended. The first end a run records stands: a message box that a run
  /// shows after its success (an error of the closing exchange) does not undo the success.
  /// Only "awaiting the device" gives way, to what happens when the device comes back (and a
  /// held success to its check's verdict, overturnHeldSuccess).
  void endRun(UpdateOutcome outcome);
  /// How the last run ended, as far as it has said.
  UpdateOutcome outcome() const;

  /// The success message ("\n %s \n" with the upgraded text) and the success mark, once the
  /// device has taken the whole image; it records the run's success. A session that checks a
  /// success first (holdsSuccess) only records it here: the message and the mark wait for the
  /// check's verdict (tellHeldSuccess), and the worker goes on at once.
  void showSuccessMessage();
  /// Whether the running worker's success waits, untold, for the check after it.
  bool successHeld() const { return successHeld_; }
  /// Tells the success held for the check: the message and the mark.
  void tellHeldSuccess();
  /// The check after a held success found that the device does not hold the image, or did not
  /// end: the run's success gives way to `failure`, told with `shown` (nothing: the front end
  /// tells it in words of its own, as a stop's).
  void overturnHeldSuccess(FailureReason failure, std::optional<Notice> shown);
  /// The failure message (the update-failure text), recording the run's failure for `reason`.
  void showUpdateFailure(FailureReason reason);

  /// Shows `text` in an OK box with the window title, as a hint the user can act on, unless
  /// the user is being asked whether to stop the update (the hint never covers that
  /// question). True when it was shown.
  bool showHint(const std::string& text);
  /// The close question is about to open: true when it may (no hint's box is open; while it
  /// is open no hint opens). Every true is followed by endCloseQuestion().
  bool beginCloseQuestion();
  void endCloseQuestion();
  /// Whether the close question is open now.
  bool closeQuestionOpen() const;

  /// Applies a fresh search to the readiness: no device, none; a device is ready when no jl
  /// transfer is pending and its version is known, and the readiness stays as it was
  /// otherwise. Workers run it as they end, on their own thread.
  void refreshUpdateButton();

  /// Whether an update can start now, as the session last told its front end.
  Readiness readiness() const { return readiness_; }
  /// Tells the front end whether an update can start now, and keeps it.
  void setReadiness(Readiness now);
  /// Shows `notice` in the front end as the end of the run; `outcome` is what it tells, and
  /// is recorded as endRun records it.
  void tellOutcome(UpdateOutcome outcome, Notice shown);

 protected:
  /// Whether a worker's success is checked before it is told (the dialog asks the device
  /// again); a bare session tells it at once.
  virtual bool holdsSuccess() const { return false; }

 private:
  FamilyContexts families_;
  /// The running worker's success, recorded and not yet told (worker's thread only).
  std::atomic<bool> successHeld_{false};
  std::atomic<bool> deviceLeft_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> firmwareTouched_{false};
  /// No device has been looked at yet: nothing can start.
  std::atomic<Readiness> readiness_{Readiness::NoDevice};
  // Which of the two boxes that may open on their own is open: a hint (on a worker) or the
  // close question (on the dialog thread). One at a time.
  mutable std::mutex boxMutex_;
  bool hintOpen_ = false;
  bool closeQuestionOpen_ = false;
  mutable std::mutex outcomeMutex_;
  UpdateOutcome outcome_;
};

}  // namespace vantix
