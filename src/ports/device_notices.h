// SPDX-License-Identifier: MIT
// Device-change notices: the machine tells the updater when HID interfaces come and go.
#pragma once

#include <cstdint>

namespace vantix {

/// What a device-change notice says. Each platform translates its own events into these.
enum class DeviceChange : std::uint8_t {
  NodesChanged,    ///< the machine's device tree changed
  Arrival,         ///< a HID interface arrived
  RemoveComplete,  ///< a HID interface was removed
};

/// Receives notices. `postDeviceChange` may be called on any thread and must not block: it
/// hands the event to the dialog thread, which handles notices one at a time.
class DeviceChangeSink {
 public:
  virtual ~DeviceChangeSink() = default;
  virtual void postDeviceChange(DeviceChange event) = 0;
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
