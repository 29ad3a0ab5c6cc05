// SPDX-License-Identifier: MIT
// The main window: the dialog of five controls the updater drives, as a Qt dialog. It is the
// view: its implementation of the user-interface port runs on the GUI thread only, and every
// other thread reaches it through the window's WorkerHandover, which is what the updater is
// given as its user interface, dialog loop and clock. What the windows share (the hand-over,
// the close check, the dialog's end) is WindowCore's.
//
// Ending: the close check decides; when the dialog ends while a worker still runs, the link
// is closed, the window hides, and the hand-over answers the worker's further calls at once
// until the worker has ended. Then dialogEnded() is emitted.
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>
#include <functional>
#include <string>

#include "app/update_app.h"
#include "app/window_core.h"
#include "app/worker_handover.h"
#include "ports/clock.h"
#include "ports/hid.h"
#include "ports/ui_language.h"
#include "ports/user_interface.h"

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace vantix {
class UpdateDialog;
}

namespace vantix::gui {

/// The width a message box needs for its caption `caption` not to be cut in its title bar.
int messageBoxWidthForCaption(const QString& caption);

class UpdateWindow final : public QDialog,
                           public DialogHost,
                           public WindowCore,
                           private UserInterface,
                           private WorkerHandover::GuiThread {
  Q_OBJECT

 public:
  /// `machineClock` is the clock the updater runs on; the controller is given the hand-over's
  /// dialog clock.
  explicit UpdateWindow(Clock& machineClock, QWidget* parent = nullptr);
  ~UpdateWindow() override;
  UpdateWindow(const UpdateWindow&) = delete;
  UpdateWindow& operator=(const UpdateWindow&) = delete;

  /// The controller whose handlers the window runs: the button's click and the close check.
  using WindowCore::attach;
  /// Initialises the dialog (texts, first search and probe, button) and shows the window.
  void start();
  /// Shows `dialog` modally: attaches it, initialises it, shows the window and runs the GUI
  /// thread's events until the dialog has ended and no worker runs any more. The application
  /// object calls this; it returns 0.
  int runDialog(UpdateDialog& dialog) override;
  /// Lets the window say, in its own area, when a device it serves is connected but this user
  /// may not open it (see accessNotice), and how to fix that. Looked at when the dialog starts
  /// and after every device change.
  void watchDeviceAccess(HidBus& bus, UiLanguage& language);
  /// The notice about a device this user may not open; hidden while there is none.
  QLabel* accessNoticeLabel() const { return accessNotice_; }
  /// The line beside the success text: the version the device tells after its update, or that
  /// it cannot be told; while the updater waits for the device to restart, that it waits.
  /// Hidden otherwise.
  QLabel* verifiedLabel() const { return verified_; }
  /// The status line under the button: what the updater sees now (UpdateFrontEnd::status).
  QLabel* statusLabel() const { return status_; }

  /// The image the next file dialog is answered with, without showing it (a file given on the
  /// program's command line, or opened from the desktop); once.
  void openImageNext(std::string path) { imageToOpen_ = std::move(path); }
  /// The folder the file dialog opens in: the one the last file was chosen from, in this run or
  /// an earlier one (kept in the user's configuration folder).
  const QString& lastFolder() const { return lastFolder_; }
  /// The control with identifier `id`.
  QWidget* control(ControlId id) const;
  QProgressBar* progressBar() const { return progress_; }
  QPushButton* updateButton() const { return button_; }
  /// The dialog font (the desktop's default size, with CJK glyphs).
  const QFont& dialogFont() const { return font_; }

 signals:
  /// The dialog has ended and no worker runs any more: the program may quit.
  void dialogEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  /// Escape asks to close, through the close check like every request to end the dialog.
  void reject() override;

 private slots:
  // Run on the GUI thread when another thread has handed work over. Invoked by name, so that
  // the event that carries the request holds no data of ours: what is handed over between the
  // threads goes through the hand-over's lock alone.
  void serveNextPostedTask();
  void serveWorkerCalls();

 private:
  // The view: the port as the GUI thread calls it (through the hand-over).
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

  // WorkerHandover::GuiThread: queued calls of the slots above.
  void wakeForCalls() override;
  void wakeForTask() override;

  // WindowCore: what Qt does.
  void closeStopQuestion() override;
  void hideAfterEnd() override;
  /// Emits dialogEnded().
  void dialogFinished() override;
  /// The task may have been a device change: the access notice is looked at again.
  void taskRan() override { refreshAccessNotice(); }

  /// Shows or hides the notice about a device this user may not open.
  void refreshAccessNotice();

  void showWaitCursor();
  void restoreCursor();

  /// A modal box, Enter pressing `defaultButton`. With `closesWhen`, it is the close check's
  /// question, which closes by itself (as Cancel) once `closesWhen()` holds.
  MessageBoxAnswer showMessageBox(const QString& text, const QString& caption,
                                  MessageBoxButtons buttons, DefaultButton defaultButton,
                                  const std::function<bool()>* closesWhen = nullptr);
  std::optional<std::string> showFileDialog(const FileDialogRequest& request);
  /// After a modal dialog: this window is active again.
  void takeBackActivation();

  QFont font_;

  QProgressBar* progress_ = nullptr;
  QPushButton* button_ = nullptr;
  QLabel* doneLabel_ = nullptr;
  QLabel* instructions_ = nullptr;
  QLabel* receiverNotice_ = nullptr;
  QLabel* accessNotice_ = nullptr;
  QLabel* verified_ = nullptr;
  QLabel* status_ = nullptr;
  HidBus* accessBus_ = nullptr;
  UiLanguage* accessLanguage_ = nullptr;

  QMessageBox* stopQuestion_ = nullptr;  ///< the close check's question while it is open
  bool waitCursorShown_ = false;
  std::string imageToOpen_;  ///< see openImageNext
  QString lastFolder_;
};

}  // namespace vantix::gui
