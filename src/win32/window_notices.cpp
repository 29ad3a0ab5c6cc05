// SPDX-License-Identifier: MIT
#include "win32/window_notices.h"

#include "platform/windows/win_device_notices.h"
#include "platform/windows/win_hid_api.h"
#include "win32/dialog_window.h"
// After windows.h.
#include <dbt.h>

namespace vantix::win32 {

// Turns the dialog window's WM_DEVICECHANGE messages into notices for one sink. attachTo comes
// first: its callbacks capture this object, store the window handle that registerSink needs and
// pass messages to onDeviceChange, which drops them while no sink is set. The system registration
// outlives the sinks and ends with this object.
WindowDeviceNotices::~WindowDeviceNotices() {
  if (registration_ != nullptr) {
    ::UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(registration_));
  }
}

void WindowDeviceNotices::attachTo(DialogWindow& window) {
  window.onWindowCreated([this](void* handle) { window_ = handle; });
  window.onDeviceChangeMessage(
      [this](std::uintptr_t event, std::intptr_t data) { onDeviceChange(event, data); });
}

bool WindowDeviceNotices::registerSink(DeviceChangeSink* sink) {
  if (sink == nullptr || window_ == nullptr) {
    return false;
  }
  if (registration_ == nullptr) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    ::HidD_GetHidGuid(&filter.dbcc_classguid);
    registration_ = ::RegisterDeviceNotificationW(static_cast<HWND>(window_), &filter,
                                                  DEVICE_NOTIFY_WINDOW_HANDLE);
    if (registration_ == nullptr) {
      return false;
    }
  }
  sink_ = sink;
  return true;
}

void WindowDeviceNotices::unregisterSink(DeviceChangeSink* sink) {
  // A sink that has since been replaced must not clear its successor.
  if (sink == sink_) {
    sink_ = nullptr;
  }
}

void WindowDeviceNotices::onDeviceChange(std::uintptr_t event, std::intptr_t data) {
  if (sink_ == nullptr) {
    return;
  }
  // `data` is looked at for these two events only; others may carry no device description.
  const bool hid =
      (event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE) && namesHidInterface(data);
  for (const DeviceChange notice : noticesForDeviceChange(event, hid)) {
    sink_->postDeviceChange(notice);
  }
}

}  // namespace vantix::win32
