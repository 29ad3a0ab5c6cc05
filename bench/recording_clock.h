// SPDX-License-Identifier: MIT
// A clock that passes everything on to another clock (the machine's real one) and keeps a
// record of every wait taken through it: what was asked for and how long it really took. The
// benchmarks learn from it how much of a run was spent waiting and what for.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "ports/clock.h"

namespace vantix::bench {

struct WaitRecord {
  enum class Kind { Sleep, WaitFor };
  Kind kind = Kind::Sleep;
  std::chrono::milliseconds requested{};  ///< the pause, or the bound of a waitFor
  std::chrono::nanoseconds start{};       ///< on the inner clock
  std::chrono::nanoseconds end{};
  std::chrono::nanoseconds taken() const { return end - start; }
};

class RecordingClock final : public Clock {
 public:
  explicit RecordingClock(Clock& inner) : inner_(inner) { records_.reserve(1024); }

  std::chrono::nanoseconds now() const override { return inner_.now(); }

  void sleepFor(std::chrono::milliseconds duration) override {
    const auto start = inner_.now();
    inner_.sleepFor(duration);
    add({WaitRecord::Kind::Sleep, duration, start, inner_.now()});
  }

  bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) override {
    const auto start = inner_.now();
    const bool result = inner_.waitFor(ready, timeout);
    add({WaitRecord::Kind::WaitFor, timeout, start, inner_.now()});
    return result;
  }

  void notify() override { inner_.notify(); }

  std::vector<WaitRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  void add(const WaitRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }

  Clock& inner_;
  mutable std::mutex mutex_;
  std::vector<WaitRecord> records_;
};

}  // namespace vantix::bench
