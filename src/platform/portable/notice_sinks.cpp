// SPDX-License-Identifier: MIT
#include "platform/portable/notice_sinks.h"

#include <algorithm>

namespace vantix {

void NoticeSinks::add(DeviceChangeSink* sink) {
  std::lock_guard lock(mutex_);
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) {
    sinks_.push_back(sink);
  }
}

void NoticeSinks::remove(DeviceChangeSink* sink) {
  std::lock_guard lock(mutex_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void NoticeSinks::post(DeviceChange event) {
  std::lock_guard lock(mutex_);
  const std::vector<DeviceChangeSink*> sinks = sinks_;
  for (DeviceChangeSink* sink : sinks) {
    // A sink that was removed during an earlier delivery gets nothing more.
    if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) {
      sink->postDeviceChange(event);
    }
  }
}

}  // namespace vantix
