// SPDX-License-Identifier: MIT
#include "win32/dialog_window.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "app/update_dialog.h"
#include "app/verify_version.h"
#include "history/attempt_watch.h"
#include "platform/portable/utf8_path.h"
#include "platform/windows/win_text.h"
#include "win32/resource.h"

namespace vantix::win32 {
namespace {

/// Other threads wait in calls of the hand-over (WorkerHandover::runWaitingCalls).
constexpr UINT kMsgWorkerCalls = WM_APP + 1;
/// A task is posted to the hand-over (WorkerHandover::runNextPostedTask).
constexpr UINT kMsgTask = WM_APP + 3;
/// Back in the message loop after work that showed the wait cursor.
constexpr UINT kMsgRestoreCursor = WM_APP + 4;

HWND asWindow(void* window) {
  return static_cast<HWND>(window);
}

INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    ::SetWindowLongPtrW(window, DWLP_USER, lparam);
  }
  auto* self = reinterpret_cast<DialogWindow*>(::GetWindowLongPtrW(window, DWLP_USER));
  if (self == nullptr) {
    return FALSE;
  }
  return self->handleMessage(window, message, wparam, lparam);
}

/// Puts `window` in the middle of the work area of its monitor.
void centre(HWND window) {
  RECT frame{};
  ::GetWindowRect(window, &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor) == 0) {
    return;
  }
  const RECT& area = monitor.rcWork;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  ::SetWindowPos(window, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

/// The settings file's key for the folder the last image was chosen from.
constexpr std::string_view kLastImageFolderKey = "lastImageFolder=";

/// The folder kept in the settings file `file`; empty when there is none (no file, no key).
std::string readLastImageFolder(const std::string& file) {
  std::ifstream settings(pathFromUtf8(file), std::ios::binary);
  std::string line;
  while (std::getline(settings, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.starts_with(kLastImageFolderKey)) {
      return line.substr(kLastImageFolderKey.size());
    }
  }
  return {};
}

/// Keeps `folder` in the settings file `file`, making its folder when needed. The file holds
/// nothing else: it is written anew. A file that cannot be written costs only the folder.
void writeLastImageFolder(const std::string& file, const std::string& folder) {
  const std::filesystem::path path = pathFromUtf8(file);
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream settings(path, std::ios::binary | std::ios::trunc);
  settings << "[window]\r\n" << kLastImageFolderKey << folder << "\r\n";
}

bool isFolder(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_directory(pathFromUtf8(path), ignored);
}

HICON loadIcon(int sizeMetricX, int sizeMetricY) {
  return static_cast<HICON>(::LoadImageW(
      ::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON,
      ::GetSystemMetrics(sizeMetricX), ::GetSystemMetrics(sizeMetricY), LR_DEFAULTCOLOR));
}

}  // namespace

std::wstring openFileFilter(const std::vector<FileFilter>& filters) {
  std::wstring result;
  for (const FileFilter& filter : filters) {
    std::string patterns;
    for (const std::string& pattern : filter.patterns) {
      patterns += (patterns.empty() ? "" : ";") + pattern;
    }
    result += vantix::win::widen(filter.description) + L'\0' + vantix::win::widen(patterns) + L'\0';
  }
  if (!result.empty()) {
    result.push_back(L'\0');  // the list ends with an empty entry
  }
  return result;
}

std::string windowSettingsFile() {
  PWSTR roaming = nullptr;
  std::string file;
  if (SUCCEEDED(
          ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming))) {
    file = utf8FromPath(std::filesystem::path(roaming) / L"Vantix Update" / L"window.ini");
  }
  ::CoTaskMemFree(roaming);
  return file;
}

DialogWindow::DialogWindow(Clock& machineClock)
    : WindowCore(machineClock, static_cast<UserInterface&>(*this),
                 static_cast<WorkerHandover::GuiThread&>(*this)) {
  handover().end();  // until runDialog, as after it, calls answer at once
}

DialogWindow::~DialogWindow() {
  handover().end();
}

void DialogWindow::rememberIn(std::string path) {
  settingsFile_ = std::move(path);
  lastFolder_ = settingsFile_.empty() ? std::string() : readLastImageFolder(settingsFile_);
}

void* DialogWindow::window() const {
  std::lock_guard lock(mutex_);
  return window_;
}

int DialogWindow::runDialog(UpdateDialog& dialog) {
  attach(dialog);
  handover().begin();
  dialog.setDialogLoop(&handover());

  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
  ::InitCommonControlsEx(&controls);
  ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_UPDATE_DIALOG), nullptr,
                    dialogProc, reinterpret_cast<LPARAM>(this));

  {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
    keptCallWakes_ = 0;
    keptTaskWakes_ = 0;
  }
  handover().end();
  while (handover().runNextPostedTask() != WorkerHandover::Task::None) {
  }  // the tasks left are dropped: the dialog is over
  dialog.setDialogLoop(nullptr);
  detach();
  controls_.clear();
  verifiedLine_ = nullptr;
  for (void** icon : {&icon_, &smallIcon_}) {
    if (*icon != nullptr) {
      ::DestroyIcon(static_cast<HICON>(*icon));
      *icon = nullptr;
    }
  }
  return 0;
}

std::intptr_t DialogWindow::handleMessage(void* windowHandle, unsigned message,
                                          std::uintptr_t wparam, std::intptr_t lparam) {
  const HWND window = asWindow(windowHandle);
  switch (message) {
    case WM_INITDIALOG:
      initDialog(window);
      if (::IsWindowEnabled(asWindow(control(ControlId::UpdateButton))) != FALSE) {
        ::SetFocus(asWindow(control(ControlId::UpdateButton)));
        return FALSE;
      }
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      if (id == IDCANCEL) {  // Escape
        requestClose();
      } else if ((id == IDC_UPDATE_BUTTON && HIWORD(wparam) == BN_CLICKED) || id == IDOK) {
        if (::IsWindowEnabled(asWindow(control(ControlId::UpdateButton))) != FALSE) {
          updateClicked();
        }
      }
      return TRUE;
    }
    case WM_CLOSE:
      requestClose();
      return TRUE;
    case WM_DEVICECHANGE:
      if (deviceChange_) {
        deviceChange_(wparam, lparam);
      }
      ::SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_ACTIVATE:
      // The focus goes back to the update button whenever the dialog is active again.
      if (LOWORD(wparam) != WA_INACTIVE &&
          ::IsWindowEnabled(asWindow(control(ControlId::UpdateButton))) != FALSE) {
        ::PostMessageW(window, WM_NEXTDLGCTL,
                       reinterpret_cast<WPARAM>(control(ControlId::UpdateButton)), TRUE);
      }
      return FALSE;
    case WM_SETCURSOR:
      if (waitCursorShown_) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        ::SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(icon_);
    case kMsgWorkerCalls:
      runWorkerCalls();
      return TRUE;
    case kMsgTask:
      runNextPostedTask();
      return TRUE;
    case kMsgRestoreCursor:
      if (waitCursorShown_.exchange(false)) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
      }
      return TRUE;
    default:
      return FALSE;
  }
}

void DialogWindow::initDialog(void* windowHandle) {
  const HWND window = asWindow(windowHandle);
  int callWakes = 0;
  {
    std::lock_guard lock(mutex_);
    window_ = window;
    callWakes = std::exchange(keptCallWakes_, 0);
  }
  if (callWakes > 0) {  // calls that came before the window existed wait for it
    ::PostMessageW(window, kMsgWorkerCalls, 0, 0);
  }
  for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    controls_[::GetDlgCtrlID(child)] = child;
  }
  verifiedLine_ = ::GetDlgItem(window, IDC_VERIFIED_LINE);
  RECT place{};
  ::GetWindowRect(asWindow(verifiedLine_), &place);
  ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
  verifiedPlace_ = {place.left, place.top, place.right - place.left, place.bottom - place.top};
  icon_ = loadIcon(SM_CXICON, SM_CYICON);
  smallIcon_ = loadIcon(SM_CXSMICON, SM_CYSMICON);
  ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
  centre(window);
  if (windowCreated_) {
    windowCreated_(window);
  }
  if (UpdateDialog* dialog = controller()) {
    dialog->beginDialog();
  }
  // Tasks posted before the window existed run after the start-up.
  int taskWakes = 0;
  {
    std::lock_guard lock(mutex_);
    taskWakes = std::exchange(keptTaskWakes_, 0);
  }
  for (int i = 0; i < taskWakes; ++i) {
    ::PostMessageW(window, kMsgTask, 0, 0);
  }
}

int resourceIdOf(ControlId id) {
  switch (id) {
    case ControlId::Progress:
      return IDC_PROGRESS;
    case ControlId::UpdateButton:
      return IDC_UPDATE_BUTTON;
    case ControlId::DoneLabel:
      return IDC_DONE_LABEL;
    case ControlId::VerifiedLine:
      return IDC_VERIFIED_LINE;
    case ControlId::Instructions:
      return IDC_INSTRUCTIONS;
    case ControlId::ReceiverNotice:
      return IDC_RECEIVER_NOTICE;
    case ControlId::StatusLine:
      return IDC_STATUS_LINE;
  }
  return 0;
}

void* DialogWindow::control(ControlId id) const {
  if (id == ControlId::VerifiedLine) {
    return verifiedLine_;
  }
  const auto found = controls_.find(resourceIdOf(id));
  return found == controls_.end() ? nullptr : found->second;
}

// Waking the dialog thread for the hand-over.

void DialogWindow::wakeForCalls() {
  wake(kMsgWorkerCalls);
}

void DialogWindow::wakeForTask() {
  wake(kMsgTask);
}

void DialogWindow::wake(unsigned message) {
  std::lock_guard lock(mutex_);
  if (window_ == nullptr) {
    ++(message == kMsgTask ? keptTaskWakes_ : keptCallWakes_);
    return;
  }
  ::PostMessageW(asWindow(window_), message, 0, 0);
}

void DialogWindow::setVerifiedText(const std::string& text) {
  const HWND line = asWindow(verifiedLine_);
  const std::wstring wide = vantix::win::widen(text);
  ::SetWindowTextW(line, wide.c_str());
  RECT needed{0, 0, verifiedPlace_.width, 0};
  const HDC context = ::GetDC(line);
  const HGDIOBJ font =
      ::SelectObject(context, reinterpret_cast<HGDIOBJ>(::SendMessageW(line, WM_GETFONT, 0, 0)));
  ::DrawTextW(context, wide.c_str(), static_cast<int>(wide.size()), &needed,
              DT_CALCRECT | DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  ::SelectObject(context, font);
  ::ReleaseDC(line, context);
  const int height = std::min(static_cast<int>(needed.bottom), verifiedPlace_.height);
  ::SetWindowPos(line, nullptr, verifiedPlace_.x, verifiedPlace_.y + verifiedPlace_.height - height,
                 verifiedPlace_.width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Ending.

void DialogWindow::hideAfterEnd() {
  ::ShowWindow(asWindow(window()), SW_HIDE);
  waitCursorShown_ = false;
}

void DialogWindow::dialogFinished() {
  ::EndDialog(asWindow(window()), 0);
}

// The controls.

void DialogWindow::focusButton() {
  const HWND window = asWindow(this->window());
  if (window != nullptr && ::GetActiveWindow() == window) {
    ::SendMessageW(window, WM_NEXTDLGCTL,
                   reinterpret_cast<WPARAM>(control(ControlId::UpdateButton)), TRUE);
  }
}

// The view. The hand-over calls these on the dialog thread only, and not after the dialog has
// ended.

void DialogWindow::enableControl(ControlId id, bool enabled) {
  ::EnableWindow(asWindow(control(id)), enabled ? TRUE : FALSE);
  // The only control that takes the focus gets it whenever it can be pressed.
  if (enabled && id == ControlId::UpdateButton) {
    focusButton();
  }
}

void DialogWindow::showControl(ControlId id, bool visible) {
  ::ShowWindow(asWindow(control(id)), visible ? SW_SHOW : SW_HIDE);
}

void DialogWindow::setControlText(ControlId id, const std::string& text) {
  if (id == ControlId::VerifiedLine) {
    setVerifiedText(text);
    return;
  }
  ::SetWindowTextW(asWindow(control(id)), vantix::win::widen(text).c_str());
  if (id == ControlId::StatusLine) {
    // Assistive technology hears the new line: its name has changed.
    ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, asWindow(control(id)), OBJID_CLIENT, CHILDID_SELF);
  }
}

void DialogWindow::setAccessibleName(ControlId id, const std::string& name) {
  if (id == ControlId::Progress) {
    ::SetWindowTextW(asWindow(control(id)), vantix::win::widen(name).c_str());
  }
}

void DialogWindow::setWindowTitle(const std::string& text) {
  ::SetWindowTextW(asWindow(window()), vantix::win::widen(text).c_str());
}

void DialogWindow::setProgressRange(int minimum, int maximum) {
  progressMin_ = minimum;
  progressMax_ = std::max(minimum, maximum);
  ::SendMessageW(asWindow(control(ControlId::Progress)), PBM_SETRANGE32,
                 static_cast<WPARAM>(progressMin_), static_cast<LPARAM>(progressMax_));
}

void DialogWindow::setProgressPos(int position) {
  // The bar shows a position outside its range at the nearer end.
  ::SendMessageW(asWindow(control(ControlId::Progress)), PBM_SETPOS,
                 static_cast<WPARAM>(clampProgress(position, progressMin_, progressMax_)), 0);
}

// Modal dialogs.

MessageBoxAnswer DialogWindow::messageBox(const std::string& text, const std::string& caption,
                                          MessageBoxButtons buttons, DefaultButton defaultButton) {
  if (watch() != nullptr) {
    watch()->noteShown(text, buttons == MessageBoxButtons::OkCancel);
  }
  return showMessageBox(vantix::win::widen(text), vantix::win::widen(caption), buttons,
                        defaultButton, nullptr);
}

MessageBoxAnswer DialogWindow::askToStopUpdate(const std::string& text, const std::string& caption,
                                               const std::function<bool()>& updateOver) {
  if (updateOver()) {
    return MessageBoxAnswer::Cancel;
  }
  return showMessageBox(vantix::win::widen(text), vantix::win::widen(caption),
                        MessageBoxButtons::OkCancel, DefaultButton::Cancel, &updateOver);
}

MessageBoxAnswer DialogWindow::showMessageBox(const std::wstring& text, const std::wstring& caption,
                                              MessageBoxButtons buttons,
                                              DefaultButton defaultButton,
                                              const std::function<bool()>* closesWhen) {
  const bool okCancel = buttons == MessageBoxButtons::OkCancel;
  UINT style = okCancel ? MB_OKCANCEL : MB_OK;
  // Enter never stops a flash (the close check) nor writes an older image or a reinstall:
  // Cancel, the second button, is those questions' default.
  if (okCancel && defaultButton == DefaultButton::Cancel) {
    style |= MB_DEFBUTTON2;
  }
  if (closesWhen != nullptr) {
    setStopQuestion(closesWhen);
  }
  const int result = ::MessageBoxW(asWindow(window()), text.c_str(), caption.c_str(), style);
  setStopQuestion(nullptr);
  return result == IDOK ? MessageBoxAnswer::Ok : MessageBoxAnswer::Cancel;
}

void DialogWindow::closeStopQuestion() {
  // The question is the one modal box owned by the dialog while it is open.
  struct Search {
    HWND owner;
    HWND box;
  } search{asWindow(window()), nullptr};
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND candidate, LPARAM data) -> BOOL {
        auto* found = reinterpret_cast<Search*>(data);
        wchar_t className[16] = {};
        ::GetClassNameW(candidate, className, 16);
        if (::GetWindow(candidate, GW_OWNER) == found->owner &&
            std::wstring_view(className) == L"#32770") {
          found->box = candidate;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.box != nullptr) {
    ::PostMessageW(search.box, WM_COMMAND, IDCANCEL, 0);
  }
}

std::optional<std::string> DialogWindow::openFileDialog(const FileDialogRequest& request) {
  std::optional<std::string> chosen = showFileDialog(request);
  if (chosen) {
    lastFolder_ = utf8FromPath(pathFromUtf8(*chosen).parent_path());
    if (!settingsFile_.empty()) {
      writeLastImageFolder(settingsFile_, lastFolder_);
    }
  }
  return chosen;
}

std::optional<std::string> DialogWindow::showFileDialog(const FileDialogRequest& request) {
  const std::wstring filter = openFileFilter(request.filters);
  // The folder of the last image chosen (one that is gone since does not count), else the one
  // the worker names.
  const std::wstring folder =
      vantix::win::widen(isFolder(lastFolder_) ? lastFolder_ : request.initialDirectory);
  std::vector<wchar_t> path(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = asWindow(window());
  dialog.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                 OFN_NOCHANGEDIR | OFN_ENABLESIZING;
  const BOOL chosen = ::GetOpenFileNameW(&dialog);
  if (chosen == FALSE || path[0] == L'\0') {
    return std::nullopt;
  }
  return vantix::win::narrow(path.data());
}

// The wait cursor: shown while the dialog thread works (the probe) and the message loop does
// not run; gone once the loop runs again, whether or not anyone ended it.

void DialogWindow::beginWaitCursor() {
  if (waitCursorShown_.exchange(true)) {
    return;
  }
  ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  ::PostMessageW(asWindow(window()), kMsgRestoreCursor, 0, 0);
}

void DialogWindow::endWaitCursor() {
  if (waitCursorShown_.exchange(false)) {
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
  }
}

}  // namespace vantix::win32
