// SPDX-License-Identifier: MIT
// The dialog thread's queue. Start-up, the button click, device-change notices and the close
// request run on one thread, one at a time; other threads hand work to it with post().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "ports/clock.h"

namespace vantix {

/// Tasks posted from any thread and run in order by the thread that drains the queue.
class TaskQueue {
 public:
  /// Adds `task` at the end.
  void push(std::function<void()> task);
  /// Runs the queued tasks (and those they queue meanwhile) until the queue is empty.
  void runAll();
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

class DialogLoop {
 public:
  virtual ~DialogLoop() = default;
  /// Queues `task` to run on the dialog thread. Callable from any thread; never blocks on the
  /// dialog thread.
  virtual void post(std::function<void()> task) = 0;
};

/// A dialog loop that a thread of the caller's drives (an update run, a test): that thread is
/// the dialog thread.
class DrivenDialogLoop : public DialogLoop {
 public:
  /// Runs the tasks queued now (and those they queue) until the queue is empty.
  virtual void runPending() = 0;
  /// Runs tasks as they come until `done()` holds after a task, or `deadline` (in `clock`'s
  /// time) has passed without it; returns done(). Between tasks the loop sleeps through
  /// `clock` (Clock::waitOn): a virtual clock counts the loop's thread as waiting.
  virtual bool runUntil(const std::function<bool()>& done, Clock& clock,
                        std::chrono::nanoseconds deadline) = 0;
};

/// A plain dialog loop for the survey, the benchmarks and tests, which drive a dialog from one
/// thread of their own (the command line has its own loop, which also waits for the machine).
class QueueDialogLoop final : public DrivenDialogLoop {
 public:
  void post(std::function<void()> task) override;
  void runPending() override;
  bool runUntil(const std::function<bool()>& done, Clock& clock,
                std::chrono::nanoseconds deadline) override;
  /// A test's guard against a hang: as above, with `deadline` in real time.
  bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  /// As above, for `timeout` of real time from now.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return runUntil(done, std::chrono::steady_clock::now() + timeout);
  }
  /// Wakes a runUntil() so that it looks at its condition again.
  void wake();

 private:
  /// Sleeps at most `bound` of real time until woken.
  void sleep(std::chrono::milliseconds bound);

  TaskQueue tasks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> posted_{false};
  const Clock::OwnWait ownWait_{[this](std::chrono::milliseconds bound) { sleep(bound); },
                                [this] { wake(); }, [this] { return posted_.load(); }};
};

}  // namespace vantix
