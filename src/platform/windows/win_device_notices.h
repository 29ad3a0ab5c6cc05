// SPDX-License-Identifier: MIT
// Device-change notices on Windows: a hidden message-only window on a thread of its own,
// registered with RegisterDeviceNotificationW for the arrival and removal of HID interfaces.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/portable/notice_sinks.h"
#include "ports/device_notices.h"

namespace vantix {

/// What one WM_DEVICECHANGE message gives, in the order the notices are posted. `hidInterface`
/// tells whether the message's record names an interface of the HID class.
/// - DBT_DEVICEARRIVAL of a HID interface: DeviceChange::Arrival, then DeviceChange::NodesChanged;
/// - DBT_DEVICEREMOVECOMPLETE of a HID interface: DeviceChange::RemoveComplete, then
/// DeviceChange::NodesChanged;
/// - DBT_DEVNODES_CHANGED: DeviceChange::NodesChanged;
/// - anything else (another class, a query, a removal still pending): none.
/// A message-only window gets no broadcasts, so the device tree's own notice rarely comes;
/// the HID arrival and removal stand in for it, as on Linux.
std::vector<DeviceChange> noticesForDeviceChange(std::uintptr_t event, bool hidInterface);

/// Whether a WM_DEVICECHANGE message's record (its lParam) names an interface of the HID class.
bool namesHidInterface(std::intptr_t data);

/// The window and its thread start with the first sink and stop when the object goes.
class WindowsDeviceNotices final : public DeviceNotices {
 public:
  WindowsDeviceNotices() = default;
  ~WindowsDeviceNotices() override;
  WindowsDeviceNotices(const WindowsDeviceNotices&) = delete;
  WindowsDeviceNotices& operator=(const WindowsDeviceNotices&) = delete;

  /// False when the window or the registration could not be set up.
  bool registerSink(DeviceChangeSink* sink) override;
  void unregisterSink(DeviceChangeSink* sink) override;

  /// The notice window (an HWND), once it runs; for tests, which send it messages.
  void* window() const;

  /// Handles one WM_DEVICECHANGE as the window does (on the window's thread).
  void onDeviceChange(std::uintptr_t event, std::intptr_t data);

 private:
  bool start();
  void run();
  void post(DeviceChange event);

  mutable std::mutex startMutex_;  // guards the start and the fields below
  std::thread thread_;
  std::optional<bool> started_;  ///< set once the thread has tried to set up its window
  void* window_ = nullptr;
  void* notification_ = nullptr;
  std::condition_variable startedChanged_;

  NoticeSinks sinks_;
};

}  // namespace vantix
