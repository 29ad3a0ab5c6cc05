// SPDX-License-Identifier: MIT
// The sinks a platform's device-change notices go to, shared by the Linux monitor and the
// Windows notice window.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ports/device_notices.h"

namespace vantix {

class NoticeSinks {
 public:
  /// Adds `sink` once.
  void add(DeviceChangeSink* sink);
  /// Removes `sink`; when this returns no notice to it is in progress.
  void remove(DeviceChangeSink* sink);
  /// Hands `event` to every sink, in the order they were added.
  void post(DeviceChange event);

 private:
  // Held while a notice is delivered, so that removing waits for a delivery in progress;
  // recursive so that a sink may remove itself from inside its own notice.
  std::recursive_mutex mutex_;
  std::vector<DeviceChangeSink*> sinks_;
};

}  // namespace vantix
