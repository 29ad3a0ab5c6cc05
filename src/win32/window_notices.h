// SPDX-License-Identifier: MIT
// Device-change notices through the dialog window's own WM_DEVICECHANGE: the window is
// registered (RegisterDeviceNotificationW) for the arrival and removal of HID interfaces, and
// as a top-level window it also gets the machine's device-tree notices.
#pragma once

#include <cstdint>

#include "ports/device_notices.h"

namespace vantix::win32 {

class DialogWindow;

class WindowDeviceNotices final : public DeviceNotices {
 public:
  WindowDeviceNotices() = default;
  ~WindowDeviceNotices() override;
  WindowDeviceNotices(const WindowDeviceNotices&) = delete;
  WindowDeviceNotices& operator=(const WindowDeviceNotices&) = delete;

  /// Takes the notices of `window`'s dialog: its window once it exists, and every
  /// WM_DEVICECHANGE it gets. Before the window's runDialog.
  void attachTo(DialogWindow& window);

  /// Registers the window for HID interface notices; false without a window or when the
  /// system refused. The dialog thread only.
  bool registerSink(DeviceChangeSink* sink) override;
  void unregisterSink(DeviceChangeSink* sink) override;

  /// One WM_DEVICECHANGE of the window: hands its notices to the sink.
  void onDeviceChange(std::uintptr_t event, std::intptr_t data);

 private:
  void* window_ = nullptr;
  void* registration_ = nullptr;
  DeviceChangeSink* sink_ = nullptr;
};

}  // namespace vantix::win32
