// SPDX-License-Identifier: MIT
// The clock a window gives the dialog's logic: the machine's clock, except that a wait on the
// dialog thread (the close check waiting for the worker, say) also carries out the control
// changes a worker is waiting on. So a worker that ends while the dialog thread waits for it
// is not held until the wait's bound. Modal dialogs are not run there: they wait until the
// dialog thread is back in its own loop.
#pragma once

#include <chrono>
#include <functional>

#include "ports/clock.h"

namespace vantix {

/// What the clock needs to know of the window's dialog thread.
class DialogThread {
 public:
  virtual ~DialogThread() = default;
  virtual bool onDialogThread() const = 0;
  /// Whether a worker waits for a control change to be carried out.
  virtual bool controlCallsWaiting() const = 0;
  /// Carries out the waiting control changes (on the dialog thread).
  virtual void runControlCalls() = 0;
};

class DialogClock final : public Clock {
 public:
  DialogClock(Clock& machine, DialogThread& thread) : machine_(machine), thread_(thread) {}

  std::chrono::nanoseconds now() const override { return machine_.now(); }
  void sleepFor(std::chrono::milliseconds duration) override { machine_.sleepFor(duration); }
  bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) override;
  void notify() override { machine_.notify(); }
  void waitOn(const OwnWait& wait, std::chrono::milliseconds timeout) override {
    machine_.waitOn(wait, timeout);
  }
  void addThread() override { machine_.addThread(); }
  void bindThread() override { machine_.bindThread(); }
  void removeThread(bool bound) override { machine_.removeThread(bound); }

 private:
  Clock& machine_;
  DialogThread& thread_;
};

}  // namespace vantix
