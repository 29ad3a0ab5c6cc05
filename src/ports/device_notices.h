// SPDX-License-Identifier: MIT
// Device-change notices: the machine tells the updater when HID interfaces come and go.
#pragma once

#include <cstdint>

namespace vantix {

/// Event codes of a device-change notice.
enum DeviceChangeEvent : std::uint32_t {
  kDevNodesChanged = 0x0007,       ///< the machine's device tree changed
  kDeviceArrival = 0x8000,         ///< a HID interface arrived
  kDeviceRemoveComplete = 0x8004,  ///< a HID interface was removed
};

/// Receives notices. `postDeviceChange` may be called on any thread and must not block: it
/// hands the event to the dialog thread, which handles notices one at a time.
class DeviceChangeSink {
 public:
  virtual ~DeviceChangeSink() = default;
  virtual void postDeviceChange(std::uint32_t event) = 0;
};

/// Registration for notices about HID interfaces.
class DeviceNotices {
 public:
  virtual ~DeviceNotices() = default;
  /// Starts delivering notices to `sink`. False when the platform refused.
  virtual bool registerSink(DeviceChangeSink* sink) = 0;
  /// Stops delivering notices to `sink`; when this returns no call to it is in progress.
  virtual void unregisterSink(DeviceChangeSink* sink) = 0;
};

}  // namespace vantix
