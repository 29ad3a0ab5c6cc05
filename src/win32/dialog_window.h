// SPDX-License-Identifier: MIT
// The main window on Windows: the dialog of template 102 (a DIALOGEX resource), run modally
// with DialogBoxParamW, driving the updater's dialog logic.
//
// Threads: the thread that runs runDialog is the dialog thread; the dialog's handlers (start-up,
// the button, device-change notices, the close check) run on it. The window is the view: its
// implementation of the user-interface port runs on the dialog thread only, and every other
// thread reaches it through the window's WorkerHandover, which is what the updater is given as
// its user interface, dialog loop and clock. The hand-over wakes the dialog thread with posted
// window messages. What the windows share (the hand-over, the close check, the dialog's end)
// is WindowCore's.
//
// Ending: the close check decides; when the dialog ends while a worker still runs, the link
// is closed, the window hides, and the hand-over answers the worker's further calls at once
// until the worker has ended; then runDialog returns. Before runDialog and after it every call
// is answered so too; tasks posted before runDialog run once the dialog has started.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "app/update_app.h"
#include "app/window_core.h"
#include "app/worker_handover.h"
#include "ports/clock.h"
#include "ports/user_interface.h"

namespace vantix::win32 {

class DialogWindow;

/// The resource identifier of a control in the dialog's template (win32/resource.h).
int resourceIdOf(ControlId id);

/// The open-file dialog's filter for GetOpenFileNameW: each type's description and its
/// patterns (joined by ';'), each ended by a NUL character, and one more NUL at the end.
std::wstring openFileFilter(const std::vector<FileFilter>& filters);

/// Where vantix-update.exe keeps what its window remembers between runs: window.ini in the
/// user's roaming application data (%APPDATA%\Vantix Update\window.ini), UTF-8; empty when the
/// system names no such folder.
std::string windowSettingsFile();

class DialogWindow final : public DialogHost,
                           public WindowCore,
                           private UserInterface,
                           private WorkerHandover::GuiThread {
 public:
  /// `machineClock` is the clock the updater runs on; the dialog logic is given the
  /// hand-over's dialog clock.
  explicit DialogWindow(Clock& machineClock);
  ~DialogWindow() override;
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  /// Runs the dialog modally on the calling thread: creates it from template 102, runs the
  /// dialog logic's beginDialog in WM_INITDIALOG, then delivers the button, device changes and
  /// close requests until the close check lets the dialog end and no worker runs. Returns 0.
  int runDialog(UpdateDialog& dialog) override;

  /// Called with every WM_DEVICECHANGE the dialog window gets (wParam, lParam), on the dialog
  /// thread. Set before runDialog.
  void onDeviceChangeMessage(std::function<void(std::uintptr_t, std::intptr_t)> handler) {
    deviceChange_ = std::move(handler);
  }
  /// Called on the dialog thread once the window exists, before the dialog logic starts.
  void onWindowCreated(std::function<void(void* window)> handler) {
    windowCreated_ = std::move(handler);
  }

  /// The dialog window (an HWND) while it exists; for the program's own use and for tests.
  void* window() const;
  /// Remembers between runs, in the settings file `path` (UTF-8; see windowSettingsFile()), the
  /// folder the last image was chosen from: the file dialog opens there, as long as the folder
  /// is there. Without it nothing is remembered. Set before runDialog.
  void rememberIn(std::string path);
  /// True while the wait cursor is shown.
  bool waitCursorShown() const { return waitCursorShown_.load(); }

  // The message procedure's entry; public for the procedure only.
  std::intptr_t handleMessage(void* window, unsigned message, std::uintptr_t wparam,
                              std::intptr_t lparam);

 private:
  // The view: the port as the dialog thread calls it (through the hand-over).
  void enableControl(ControlId control, bool enabled) override;
  void showControl(ControlId control, bool visible) override;
  void setControlText(ControlId control, const std::string& text) override;
  /// The progress bar's window text, which assistive technology reads as its name; the status
  /// line is named by its own text.
  void setAccessibleName(ControlId control, const std::string& name) override;
  void setWindowTitle(const std::string& text) override;
  void setProgressRange(int minimum, int maximum) override;
  void setProgressPos(int position) override;
  MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                              MessageBoxButtons buttons, DefaultButton defaultButton) override;
  MessageBoxAnswer askToStopUpdate(const std::string& text, const std::string& caption,
                                   const std::function<bool()>& updateOver) override;
  std::optional<std::string> openFileDialog(const FileDialogRequest& request) override;
  void beginWaitCursor() override;
  void endWaitCursor() override;

  // WorkerHandover::GuiThread: posted window messages.
  void wakeForCalls() override;
  void wakeForTask() override;
  /// Posts `message` to the dialog window; before the window exists, keeps it for initDialog.
  void wake(unsigned message);

  // WindowCore: what Win32 does.
  void closeStopQuestion() override;
  void hideAfterEnd() override;
  /// Ends the modal run.
  void dialogFinished() override;

  void initDialog(void* window);

  void* control(ControlId id) const;
  /// Sets `text` in the verified line, as tall as the text needs (at most its place in the
  /// template), its foot at the foot of that place, next to the receiver notice.
  void setVerifiedText(const std::string& text);
  /// A modal box owned by the dialog, Enter pressing `defaultButton`. With `closesWhen`, it is
  /// the close check's question, which closes by itself (as Cancel) once `closesWhen()` holds.
  MessageBoxAnswer showMessageBox(const std::wstring& text, const std::wstring& caption,
                                  MessageBoxButtons buttons, DefaultButton defaultButton,
                                  const std::function<bool()>* closesWhen);
  std::optional<std::string> showFileDialog(const FileDialogRequest& request);
  /// Gives the update button the keyboard focus when it can be pressed and the dialog is the
  /// active window.
  void focusButton();

  std::function<void(std::uintptr_t, std::intptr_t)> deviceChange_;
  std::function<void(void*)> windowCreated_;

  // Dialog thread only.
  std::map<int, void*> controls_;
  int progressMin_ = 0;
  int progressMax_ = 100;
  void* icon_ = nullptr;
  void* smallIcon_ = nullptr;
  void* verifiedLine_ = nullptr;
  /// The verified line's place in the template, in the dialog's client pixels.
  struct {
    int x, y, width, height;
  } verifiedPlace_{};
  std::string settingsFile_;  ///< see rememberIn; empty: nothing is remembered
  std::string lastFolder_;    ///< the folder of the last image chosen, in this run or before

  mutable std::mutex mutex_;  // guards window_ and the wakes kept for it
  void* window_ = nullptr;
  int keptCallWakes_ = 0;  ///< wakes that came before the window existed
  int keptTaskWakes_ = 0;
  std::atomic<bool> waitCursorShown_{false};
};

}  // namespace vantix::win32
