// SPDX-License-Identifier: MIT
// The main window: the dialog of five controls the updater drives, as a Qt dialog.
//
// Threads: the GUI thread is the dialog thread. The controller's handlers (start-up, the
// button, device-change notices, the close check) run on it; other threads hand them over
// with post(). A worker thread's calls of the user-interface port run on the GUI thread while
// the worker waits for them, as a synchronous window message would; calls made on the GUI
// thread run directly.
//
// Ending: the close check decides; when the dialog ends while a worker still runs, the link
// is closed, the window hides, and the worker's further calls return at once without showing
// anything (message boxes answer Cancel, or OK where OK is the only button; the file dialog
// answers nothing) until the worker has ended. Then dialogEnded() is emitted.
#pragma once

#include <QDialog>
#include <QFont>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/dialog_loop.h"
#include "app/update_app.h"
#include "ports/clock.h"
#include "ports/hid.h"
#include "ports/ui_language.h"
#include "ports/user_interface.h"

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace vantix {
class CUpdateDlg;
}

namespace vantix::gui {

class UpdateWindow;

/// The width a message box needs for its caption `caption` not to be cut in its title bar.
int messageBoxWidthForCaption(const QString& caption);

/// The clock the controller gets from the window: the machine's clock, except that a wait on
/// the GUI thread also carries out the control changes (progress, button, labels, title) that
/// a worker is waiting on. So a worker that ends while the close check waits for it is not
/// held until the wait's bound. Message boxes and the file dialog wait until the GUI thread
/// is back in its event loop.
class DialogClock final : public Clock {
 public:
  DialogClock(Clock& machine, UpdateWindow& window) : machine_(machine), window_(window) {}

  std::chrono::nanoseconds now() const override { return machine_.now(); }
  void sleepFor(std::chrono::milliseconds duration) override { machine_.sleepFor(duration); }
  bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) override;
  void notify() override { machine_.notify(); }

 private:
  Clock& machine_;
  UpdateWindow& window_;
};

class UpdateWindow final : public QDialog,
                           public UserInterface,
                           public DialogLoop,
                           public DialogHost {
  Q_OBJECT

 public:
  /// `machineClock` is the clock the updater runs on; the controller is given dialogClock().
  explicit UpdateWindow(Clock& machineClock, QWidget* parent = nullptr);
  ~UpdateWindow() override;
  UpdateWindow(const UpdateWindow&) = delete;
  UpdateWindow& operator=(const UpdateWindow&) = delete;

  /// The clock to give the controller (see DialogClock).
  Clock& dialogClock() { return dialogClock_; }

  /// The controller whose handlers the window runs: the button's click and the close check.
  void attach(CUpdateDlg& controller);
  /// Initialises the dialog (texts, first search and probe, button) and shows the window.
  void start();
  /// Shows `dialog` modally: attaches it, initialises it, shows the window and runs the GUI
  /// thread's events until the dialog has ended and no worker runs any more. The application
  /// object calls this; it returns 0.
  int DoModal(CUpdateDlg& dialog) override;
  /// Lets the window say, in its own area, when a device it serves is connected but this user
  /// may not open it (see accessNotice), and how to fix that. Looked at when the dialog starts
  /// and after every device change.
  void watchDeviceAccess(HidBus& bus, UiLanguage& language);
  /// The notice about a device this user may not open; hidden while there is none.
  QLabel* accessNoticeLabel() const { return accessNotice_; }

  /// Makes every further port call of another thread return at once, as after the dialog has
  /// ended, and answers the calls waiting now. For the owner's teardown.
  void abandonWorkerCalls();

  /// The dialog the window shows now; none before attach() and after DoModal().
  CUpdateDlg* controller() const { return controller_; }
  /// The control with identifier `id`.
  QWidget* control(ControlId id) const;
  QProgressBar* progressBar() const { return progress_; }
  QPushButton* updateButton() const { return button_; }
  /// The dialog font (the desktop's default size, with CJK glyphs).
  const QFont& dialogFont() const { return font_; }
  /// True once the dialog has ended (the close check let it end); the window is hidden then.
  bool hasEnded() const { return ending_; }
  /// True once the dialog has ended and no worker runs any more.
  bool hasFinished() const { return finished_; }

  // DialogLoop
  void post(std::function<void()> task) override;

  // UserInterface
  void enableControl(ControlId control, bool enabled) override;
  void showControl(ControlId control, bool visible) override;
  void setControlText(ControlId control, const std::string& text) override;
  void setWindowTitle(const std::string& text) override;
  void setProgressRange(int minimum, int maximum) override;
  void setProgressPos(int position) override;
  MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                              MessageBoxButtons buttons) override;
  MessageBoxAnswer askToStopUpdate(const std::string& text, const std::string& caption,
                                   const std::function<bool()>& updateOver) override;
  std::optional<std::string> openFileDialog(const FileDialogRequest& request) override;
  void beginWaitCursor() override;
  void endWaitCursor() override;

 signals:
  /// The dialog has ended and no worker runs any more: the program may quit.
  void dialogEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  /// Escape asks to close, through the close check like every request to end the dialog.
  void reject() override;

 private slots:
  // Run on the GUI thread when another thread has queued work. Invoked by name, so that the
  // event that carries the request holds no data of ours: what is handed over between the
  // threads goes through callsMutex_ alone.
  void runNextPostedTask();
  void runAllWorkerCalls() {
    runWorkerCalls(true);
    closeStopQuestionIfOver();
  }

 private:
  friend class DialogClock;

  /// What a call of another thread does: changes a control, or shows a modal dialog.
  enum class CallKind { Control, Modal };
  struct WorkerCall;

  bool onGuiThread() const;
  /// Runs `call` on the GUI thread; from another thread, waits until it has run there. The
  /// argument tells the call that the dialog has ended, so it shows nothing.
  void runOnGuiThread(CallKind kind, const std::function<void(bool ended)>& call);
  /// Runs the waiting calls of other threads; with `modal` false only the control changes.
  void runWorkerCalls(bool modal);
  bool controlCallsWaiting() const { return waitingControlCalls_.load() > 0; }

  void runDialogTask(const std::function<void()>& task);
  /// The close check said the dialog ends.
  void endDialog();
  /// Emits dialogEnded() once the dialog has ended and no worker runs.
  void finishIfWorkerEnded();

  /// Shows or hides the notice about a device this user may not open.
  void refreshAccessNotice();

  void showWaitCursor();
  void restoreCursor();

  /// A modal box. With `closesWhen`, it is the close check's question: Cancel is its default
  /// button, and it closes by itself (as Cancel) once `closesWhen()` holds.
  MessageBoxAnswer showMessageBox(const QString& text, const QString& caption,
                                  MessageBoxButtons buttons,
                                  const std::function<bool()>* closesWhen = nullptr);
  /// Looked at whenever a worker reaches the window: the close check's question goes once the
  /// update it asks about is over.
  void closeStopQuestionIfOver();
  std::optional<std::string> showFileDialog(const FileDialogRequest& request);
  /// After a modal dialog: this window is active again.
  void takeBackActivation();

  Clock& machineClock_;
  DialogClock dialogClock_;
  CUpdateDlg* controller_ = nullptr;
  QFont font_;

  QProgressBar* progress_ = nullptr;
  QPushButton* button_ = nullptr;
  QLabel* doneLabel_ = nullptr;
  QLabel* instructions_ = nullptr;
  QLabel* receiverNotice_ = nullptr;
  QLabel* accessNotice_ = nullptr;
  HidBus* accessBus_ = nullptr;
  UiLanguage* accessLanguage_ = nullptr;

  std::mutex callsMutex_;
  std::condition_variable callDone_;
  std::deque<std::shared_ptr<WorkerCall>> calls_;
  std::deque<std::function<void()>> posted_;
  std::atomic<int> waitingControlCalls_{0};
  std::atomic<bool> ending_{false};
  bool finished_ = false;
  bool closeCheckRunning_ = false;
  QMessageBox* stopQuestion_ = nullptr;  ///< the close check's question while it is open
  const std::function<bool()>* stopQuestionCloses_ = nullptr;
  bool waitCursorShown_ = false;
};

}  // namespace vantix::gui
