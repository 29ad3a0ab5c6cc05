// SPDX-License-Identifier: MIT
// A unit that restarts slowly after its update: it leaves the bus right after the report that
// ends its update, and is plugged in again at its port a chosen time later on the clock (or
// never), as the device it was. The time is a virtual clock's: a pause that moves it past the
// moment of the return plugs the unit in, on the pausing thread, after the pause.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "sim/device_model.h"
#include "sim/sim_bus.h"
#include "support/virtual_clock.h"

namespace vantix::test {

/// The virtual clock, with one task that runs once a pause has moved the time to its moment.
class ClockWithReturn final : public Clock {
 public:
  std::chrono::nanoseconds now() const override { return time_.now(); }
  void sleepFor(std::chrono::milliseconds duration) override {
    time_.sleepFor(duration);
    std::function<void()> due;
    {
      std::lock_guard lock(mutex_);
      if (task_ && time_.now() >= when_) {
        due = std::exchange(task_, nullptr);
      }
    }
    if (due) {
      due();
    }
  }
  bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) override {
    return time_.waitFor(ready, timeout);
  }
  void notify() override { time_.notify(); }

  /// `task` runs once the time has reached `after` from now.
  void runAfter(std::chrono::milliseconds after, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    when_ = time_.now() + after;
    task_ = std::move(task);
  }

 private:
  VirtualClock time_;
  std::mutex mutex_;
  std::chrono::nanoseconds when_{};
  std::function<void()> task_;
};

/// Passes every report to `unit`; once `ended()` holds after a report (the unit has taken the
/// end of its update) it leaves the bus, and `restart` later it is plugged in again at its
/// port as `unit` (never, with nothing).
class RestartingUnit final : public sim::DeviceModel,
                             public std::enable_shared_from_this<RestartingUnit> {
 public:
  /// `clock` is the bus's, needed only for a unit that comes back.
  RestartingUnit(sim::SimBus& bus, ClockWithReturn* clock, std::shared_ptr<sim::DeviceModel> unit,
                 std::function<bool()> ended, std::optional<std::chrono::milliseconds> restart)
      : bus_(bus),
        clock_(clock),
        unit_(std::move(unit)),
        ended_(std::move(ended)),
        restart_(restart) {}

  /// Plugs the unit in; returns its path.
  std::string plug(std::uint16_t vendorId, std::uint16_t productId) {
    vendorId_ = vendorId;
    productId_ = productId;
    const std::string path = bus_.plug(vendorId, productId, shared_from_this());
    for (const HidInterfaceInfo& info : bus_.enumerate()) {
      if (info.path == path) {
        port_ = info.portPath;
      }
    }
    return path;
  }

  void onOutputReport(std::span<const std::uint8_t> report,
                      sim::DeviceEndpoint& endpoint) override {
    unit_->onOutputReport(report, endpoint);
    if (left_ || !ended_()) {
      return;
    }
    left_ = true;
    endpoint.leave();
    if (restart_ && clock_ != nullptr) {
      clock_->runAfter(*restart_, [self = shared_from_this()] {
        self->bus_.plugAt(self->port_, self->vendorId_, self->productId_, self->unit_);
      });
    }
  }
  bool onStringRequest(std::uint8_t index, std::size_t length,
                       sim::DeviceEndpoint& endpoint) override {
    return unit_->onStringRequest(index, length, endpoint);
  }
  std::optional<std::uint8_t> reportId() const override { return unit_->reportId(); }

 private:
  sim::SimBus& bus_;
  ClockWithReturn* clock_;
  std::shared_ptr<sim::DeviceModel> unit_;
  std::function<bool()> ended_;
  std::optional<std::chrono::milliseconds> restart_;
  std::uint16_t vendorId_ = 0;
  std::uint16_t productId_ = 0;
  std::string port_;
  std::atomic<bool> left_{false};
};

}  // namespace vantix::test
