// SPDX-License-Identifier: MIT
// A device-change sink that keeps the notices it gets, for tests; notices may come from any
// thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "ports/device_notices.h"

namespace vantix::test {

class RecordingSink final : public DeviceChangeSink {
 public:
  void postDeviceChange(DeviceChange event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  /// The notices so far, in order; the sink is empty afterwards.
  std::vector<DeviceChange> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<DeviceChange> events_;
};

}  // namespace vantix::test
