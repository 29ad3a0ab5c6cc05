// SPDX-License-Identifier: MIT
#include "app/window_core.h"

#include "app/update_dialog.h"
#include "families/registry.h"

namespace vantix {

// Joins the window's events, the hand-over and the dialog on the GUI thread. Wakes run the
// workers' calls or one posted task, and after a task that ran, the verified line is brought up to
// date before the watch looks at the dialog. A close request passes the dialog's close check and
// then ends the dialog and the hand-over. Finishing is a separate, later step when a worker still
// runs: each posted task's wake checks again whether it has ended.
WindowCore::WindowCore(Clock& machineClock, UserInterface& view, WorkerHandover::GuiThread& gui)
    : handover_(machineClock, view, gui) {}

WindowCore::~WindowCore() {
  // The deriving window, which may be the view itself, is already destroyed here. Ending marks the
  // hand-over as ended before it answers the waiting calls, so none of them reaches the view.
  handover_.end();
}

void WindowCore::attach(UpdateDialog& dialog) {
  controller_ = &dialog;
  finished_ = false;
  // A file that cannot be opened goes on to the worker, which says so itself.
  dialog.imageFits = [&dialog](const std::string& path) {
    return imageFitsDevice(dialog.ports.files, path, dialog.updateFacts());
  };
}

void WindowCore::runWorkerCalls() {
  handover_.runWaitingCalls();
  closeStopQuestionIfOver();
}

void WindowCore::runNextPostedTask() {
  switch (handover_.runNextPostedTask()) {
    case WorkerHandover::Task::None:
      return;
    case WorkerHandover::Task::Ran:
      taskRan();
      lookAtAttempt();
      break;
    case WorkerHandover::Task::Dropped:
      break;  // the dialog has ended; a worker's end still looks here
  }
  closeStopQuestionIfOver();
  finishIfWorkerEnded();
}

void WindowCore::updateClicked() {
  UpdateDialog* dialog = controller_;
  if (dialog == nullptr || handover_.ended()) {
    return;
  }
  if (watch_ != nullptr) {
    watch_->beforeClick(*dialog);
  }
  dialog->onUpdateClicked();
  lookAtAttempt();
}

void WindowCore::requestClose() {
  if (handover_.ended() || closeCheckRunning_) {
    return;
  }
  if (UpdateDialog* dialog = controller_) {
    closeCheckRunning_ = true;
    const bool ends = dialog->mayClose();
    closeCheckRunning_ = false;
    lookAtAttempt();
    if (!ends) {
      return;
    }
  }
  endDialog();
}

void WindowCore::endDialog() {
  if (UpdateDialog* dialog = controller_) {
    dialog->dialogEnded();  // a worker still running loses the device and ends
  }
  hideAfterEnd();
  handover_.end();  // the calls waiting now answer at once, and so do later ones
  finishIfWorkerEnded();
}

void WindowCore::finishIfWorkerEnded() {
  UpdateDialog* dialog = controller_;
  // With no dialog attached there is no worker to wait for, so an ended hand-over finishes at
  // once.
  if (!handover_.ended() || finished_ || (dialog != nullptr && dialog->workerRunning())) {
    return;
  }
  // Set before the calls below, so that a wake handled inside them cannot finish the window a
  // second time.
  finished_ = true;
  if (watch_ != nullptr && dialog != nullptr) {
    watch_->dialogEnded(*dialog);
  }
  dialogFinished();
}

void WindowCore::closeStopQuestionIfOver() {
  if (stopQuestionCloses_ != nullptr && (*stopQuestionCloses_)()) {
    closeStopQuestion();
  }
}

void WindowCore::lookAtAttempt() {
  if (UpdateDialog* dialog = controller_; watch_ != nullptr && dialog != nullptr) {
    watch_->look(*dialog);
  }
}

}  // namespace vantix
