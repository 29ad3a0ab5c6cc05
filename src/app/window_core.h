// SPDX-License-Identifier: MIT
// What both windows do the same way around the dialog, without any toolkit: the workers' calls
// reach the GUI thread through the WorkerHandover; every request to end the dialog goes
// through its close check (UpdateDialog::mayClose); the close check's question closes by itself
// (as Cancel, its default) once the update it asks about is over; the dialog that has ended
// finishes once no worker runs any more; and the record of the update attempt is kept up to
// date. (The check after a success, with its verified line, is the worker's own last step.)
//
// A window derives from it and adds what its toolkit does: drawing, the wakes of its GUI
// thread, closing its question box, hiding itself and leaving its modal run.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "app/worker_handover.h"
#include "ports/clock.h"
#include "ports/user_interface.h"

namespace vantix {

class UpdateDialog;

/// Keeps a record of the update attempts a window shows. Called on the GUI thread.
class AttemptObserver {
 public:
  virtual ~AttemptObserver() = default;
  /// Before the update button's click is handled.
  virtual void beforeClick(const UpdateDialog& dialog) = 0;
  /// After the dialog has handled something (the click, a posted task, the close check).
  virtual void look(const UpdateDialog& dialog) = 0;
  /// The dialog has ended and no worker runs any more.
  virtual void dialogEnded(const UpdateDialog& dialog) = 0;
  /// A message box shown to the user; `question` for a confirmation.
  virtual void noteShown(const std::string& text, bool question) = 0;
};

class WindowCore {
 public:
  /// `view` is the window's implementation of the port, called on the GUI thread only; `gui`
  /// wakes that thread. Both are only kept here, so the deriving window may pass itself.
  WindowCore(Clock& machineClock, UserInterface& view, WorkerHandover::GuiThread& gui);
  virtual ~WindowCore();
  WindowCore(const WindowCore&) = delete;
  WindowCore& operator=(const WindowCore&) = delete;

  /// What the updater is given: the user-interface port for every thread, the dialog loop and
  /// (dialogClock()) the clock.
  WorkerHandover& handover() { return handover_; }
  /// The dialog whose handlers the window runs; none outside its run.
  UpdateDialog* controller() const { return controller_.load(); }
  /// Keeps a record of each update attempt through `watch` (none: no records).
  void setAttemptWatch(AttemptObserver* watch) { watch_ = watch; }
  /// True once the dialog has ended (the close check let it end).
  bool hasEnded() const { return handover_.ended(); }
  /// True once the dialog has ended and no worker runs any more.
  bool hasFinished() const { return finished_; }

 protected:
  /// The window shows `dialog` from now on: a chosen file the device's family cannot use is
  /// refused before the confirmation, as on the command line.
  void attach(UpdateDialog& dialog);
  /// The window shows no dialog any more.
  void detach() { controller_ = nullptr; }

  // What the window's event plumbing calls on the GUI thread.
  /// A wake for the workers' calls: runs them.
  void runWorkerCalls();
  /// A wake for a posted task: runs the oldest, then looks at what it changed.
  void runNextPostedTask();
  /// The update button was pressed (the window has checked that it can be).
  void updateClicked();
  /// A request to end the dialog (the window's close button, Escape): the close check decides.
  void requestClose();
  /// The close check's question: it is open now (`closesWhen` says when it closes by itself),
  /// or closed (nullptr).
  void setStopQuestion(const std::function<bool()>* closesWhen) {
    stopQuestionCloses_ = closesWhen;
  }
  /// Closes the close check's question if the update it asks about is over.
  void closeStopQuestionIfOver();
  AttemptObserver* watch() const { return watch_; }
  /// Tells the watch that the dialog has handled something.
  void lookAtAttempt();

  // What the toolkit does.
  /// Closes the open close check's question as Cancel.
  virtual void closeStopQuestion() = 0;
  /// The dialog has ended: the window hides, and so does the wait cursor.
  virtual void hideAfterEnd() = 0;
  /// The dialog has ended and no worker runs: the window's modal run ends.
  virtual void dialogFinished() = 0;
  /// A posted task has run (a device change, a worker's end).
  virtual void taskRan() {}

 private:
  void endDialog();
  void finishIfWorkerEnded();

  WorkerHandover handover_;
  std::atomic<UpdateDialog*> controller_{nullptr};
  AttemptObserver* watch_ = nullptr;
  bool finished_ = false;
  bool closeCheckRunning_ = false;
  const std::function<bool()>* stopQuestionCloses_ = nullptr;
};

}  // namespace vantix
