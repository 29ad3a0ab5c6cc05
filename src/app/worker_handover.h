// SPDX-License-Identifier: MIT
// The hand-over between the updater's threads and the window's GUI thread, without any window
// toolkit: the user-interface port that every thread may call, and the dialog loop.
//
// A worker's call of the port runs on the GUI thread while the worker waits for it, as a
// synchronous window message would; a call made on the GUI thread runs at once. Control
// changes (progress, button, labels, title, cursor) also run while the GUI thread waits on the
// dialog clock, so a worker that ends while the close check waits for it is not held until the
// wait's bound. Message boxes and the file dialog wait until the GUI thread is back in its
// event loop, and until no other box or file dialog of the window is open: a modal dialog's
// own message loop serves the wakes too, and would otherwise open a second one on top.
//
// Ending: once end() has been called, every further call returns at once without reaching the
// view (message boxes answer Cancel, or OK where OK is the only button; the file dialog
// answers nothing), the calls waiting then are answered the same way, and posted tasks are
// dropped. The user's OK to the close check's question (askToStopUpdate on the GUI thread) is
// such an end: the dialog ends after its short wait for the worker anyway, and a worker that
// waits for a box can end within that wait only if the box answers at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/dialog_clock.h"
#include "app/dialog_loop.h"
#include "ports/clock.h"
#include "ports/user_interface.h"

namespace vantix {

class WorkerHandover final : public UserInterface, public DialogLoop, private DialogThread {
 public:
  /// How the toolkit reaches its GUI thread. Both are called from any thread and must not
  /// block: each asks the GUI thread's event loop to make the named call soon, once per wake.
  class GuiThread {
   public:
    virtual ~GuiThread() = default;
    /// The GUI thread is to call runWaitingCalls().
    virtual void wakeForCalls() = 0;
    /// The GUI thread is to call runNextPostedTask().
    virtual void wakeForTask() = 0;
  };

  /// The thread that constructs the hand-over is the GUI thread. `view` is the window's own
  /// implementation of the port and is only ever called on that thread; `machineClock` is the
  /// clock the updater runs on.
  WorkerHandover(Clock& machineClock, UserInterface& view, GuiThread& gui);
  /// Ends, so that no worker is left waiting on a GUI thread that will not come.
  ~WorkerHandover() override;
  WorkerHandover(const WorkerHandover&) = delete;
  WorkerHandover& operator=(const WorkerHandover&) = delete;

  /// The clock to give the dialog's logic (see DialogClock).
  Clock& dialogClock() { return dialogClock_; }
  bool onGuiThread() const { return std::this_thread::get_id() == guiThread_.load(); }
  /// A new run of the dialog, on the calling thread: it is the GUI thread from now on, and
  /// calls reach the view again after an end(). For a window whose dialog runs on another
  /// thread than the one that made it; call it while no worker runs.
  void begin();

  /// GUI thread: runs the calls that other threads are waiting on, in the order they came.
  void runWaitingCalls() { runWaiting(true); }
  /// What runNextPostedTask() did.
  enum class Task { None, Ran, Dropped };
  /// GUI thread: runs the oldest posted task, or drops it when the dialog has ended.
  Task runNextPostedTask();
  /// GUI thread: the dialog has ended (see the file's comment). Idempotent.
  void end();
  bool ended() const { return ended_.load(); }

  // DialogLoop: any thread; the task runs on the GUI thread.
  void post(std::function<void()> task) override;

  // UserInterface: any thread.
  void enableControl(ControlId control, bool enabled) override;
  void showControl(ControlId control, bool visible) override;
  void setControlText(ControlId control, const std::string& text) override;
  void setWindowTitle(const std::string& text) override;
  void setAccessibleName(ControlId control, const std::string& name) override;
  void setProgressRange(int minimum, int maximum) override;
  void setProgressPos(int position) override;
  MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                              MessageBoxButtons buttons, DefaultButton defaultButton) override;
  MessageBoxAnswer askToStopUpdate(const std::string& text, const std::string& caption,
                                   const std::function<bool()>& updateOver) override;
  std::optional<std::string> openFileDialog(const FileDialogRequest& request) override;
  void beginWaitCursor() override;
  void endWaitCursor() override;

 private:
  /// What a call does: changes a control, or shows a modal dialog.
  enum class Kind { Control, Modal };
  /// A call of another thread, waiting for the GUI thread. `call` lives on the caller's stack
  /// until `done` is set.
  struct Waiting {
    Kind kind;
    const std::function<void()>* call;
    bool done = false;
  };
  /// Runs a modal call on the GUI thread, counted as open meanwhile.
  void runModal(const std::function<void()>& call);
  /// Whether a modal call waits (under the lock).
  bool modalCallWaiting() const;

  /// Runs `call` on the GUI thread unless the dialog has ended; from another thread, waits
  /// until it has run there or has been answered by the ending.
  void run(Kind kind, const std::function<void()>& call);
  /// Runs the waiting calls; with `modal` false only the control changes.
  void runWaiting(bool modal);
  // DialogThread: what the dialog clock's waits on the GUI thread need.
  bool onDialogThread() const override { return onGuiThread(); }
  bool controlCallsWaiting() const override { return waitingControlCalls_.load() > 0; }
  void runControlCalls() override { runWaiting(false); }

  Clock& machineClock_;
  UserInterface& view_;
  GuiThread& gui_;
  std::atomic<std::thread::id> guiThread_;
  DialogClock dialogClock_;

  std::mutex mutex_;
  std::condition_variable callDone_;
  std::deque<std::shared_ptr<Waiting>> calls_;
  std::deque<std::function<void()>> posted_;
  std::atomic<int> waitingControlCalls_{0};
  std::atomic<bool> ended_{false};
  int modalsOpen_ = 0;  ///< GUI thread only: modal calls running now, one inside another's loop
};

}  // namespace vantix
