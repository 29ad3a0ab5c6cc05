// SPDX-License-Identifier: MIT
#include "platform/windows/win_device_notices.h"

#include "platform/windows/win_hid_api.h"
// After windows.h.
#include <dbt.h>

namespace vantix {
namespace {

// Runs a message-only window on its own thread and turns device-change messages into notices for
// the registered sinks. The first registration starts the thread and waits until run() has
// published the outcome under startMutex_. From then on a message passes from the window procedure
// through onDeviceChange to the sinks, all on that thread. The destructor posts WM_CLOSE, which
// destroys the window, ends the message loop and lets the join return.
constexpr wchar_t kWindowClass[] = L"VantixUpdateDeviceNotices";

}  // namespace

bool namesHidInterface(std::intptr_t data) {
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  // Only the common header may be read until the type and size show that the larger record is
  // really there.
  if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) {
    return false;
  }
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
  GUID hidClass{};
  ::HidD_GetHidGuid(&hidClass);
  return IsEqualGUID(record->dbcc_classguid, hidClass) != FALSE;
}

namespace {

LRESULT CALLBACK noticeWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      // CreateWindowExW sends this message before it returns, with the object as its creation
      // parameter. Storing it here lets later messages find it; the break leads to the default
      // handling, whose result lets creation go on.
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_DEVICECHANGE: {
      auto* notices =
          reinterpret_cast<WindowsDeviceNotices*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      if (notices != nullptr) {
        notices->onDeviceChange(wparam, lparam);
      }
      return TRUE;
    }
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

std::vector<DeviceChange> noticesForDeviceChange(std::uintptr_t event, bool hidInterface) {
  switch (event) {
    case DBT_DEVICEARRIVAL:
      // One HID arrival gives two notices, the specific one first; an arrival of another interface
      // class gives none.
      return hidInterface
                 ? std::vector<DeviceChange>{DeviceChange::Arrival, DeviceChange::NodesChanged}
                 : std::vector<DeviceChange>{};
    case DBT_DEVICEREMOVECOMPLETE:
      return hidInterface ? std::vector<DeviceChange>{DeviceChange::RemoveComplete,
                                                      DeviceChange::NodesChanged}
                          : std::vector<DeviceChange>{};
    case DBT_DEVNODES_CHANGED:
      return {DeviceChange::NodesChanged};
    default:
      return {};
  }
}

WindowsDeviceNotices::~WindowsDeviceNotices() {
  HWND window = nullptr;
  {
    std::lock_guard lock(startMutex_);
    // The handle is copied and the lock released before the join, because run() takes the same
    // lock on its way out and would otherwise never finish.
    window = static_cast<HWND>(window_);
  }
  if (window != nullptr) {
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

void* WindowsDeviceNotices::window() const {
  std::lock_guard lock(startMutex_);
  return window_;
}

bool WindowsDeviceNotices::start() {
  std::unique_lock lock(startMutex_);
  // The thread stays joinable until the destructor, so it is started once. A failed start is not
  // tried again: later calls return the same false.
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { run(); });
  }
  // Waiting releases the lock, which run() needs to set the result.
  startedChanged_.wait(lock, [this] { return started_.has_value(); });
  return *started_;
}

void WindowsDeviceNotices::run() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = noticeWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  ::RegisterClassExW(&windowClass);  // an earlier object of this process may have done it
  // A message-only window receives no broadcasts; HID arrivals and removals reach it through the
  // registration below.
  const HWND window =
      ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  HDEVNOTIFY notification = nullptr;
  if (window != nullptr) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    ::HidD_GetHidGuid(&filter.dbcc_classguid);
    notification = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  {
    std::lock_guard lock(startMutex_);
    window_ = window;
    notification_ = notification;
    // The result is set on failure too, or start() would wait forever. With a window but no
    // registration, the loop still runs until the destructor closes the window.
    started_ = window != nullptr && notification != nullptr;
  }
  startedChanged_.notify_all();
  if (window == nullptr) {
    return;
  }
  MSG message{};
  // GetMessageW returns 0 for the quit message and -1 on an error; both end the loop.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (notification != nullptr) {
    ::UnregisterDeviceNotification(notification);
  }
  std::lock_guard lock(startMutex_);
  window_ = nullptr;
  notification_ = nullptr;
}

void WindowsDeviceNotices::onDeviceChange(std::uintptr_t event, std::intptr_t data) {
  // The data is looked at only for these two events, as other events need not carry a device
  // record there.
  const bool hid =
      (event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE) && namesHidInterface(data);
  for (const DeviceChange notice : noticesForDeviceChange(event, hid)) {
    post(notice);
  }
}

void WindowsDeviceNotices::post(DeviceChange event) {
  sinks_.post(event);
}

bool WindowsDeviceNotices::registerSink(DeviceChangeSink* sink) {
  // The window must be running before the sink is added, so a sink refused here is not kept in the
  // list.
  if (sink == nullptr || !start()) {
    return false;
  }
  sinks_.add(sink);
  return true;
}

void WindowsDeviceNotices::unregisterSink(DeviceChangeSink* sink) {
  // This waits for a delivery in progress on the notice thread, so the caller must not hold a lock
  // that a sink needs to finish its notice.
  sinks_.remove(sink);
}

}  // namespace vantix
