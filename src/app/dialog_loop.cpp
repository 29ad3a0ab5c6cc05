// SPDX-License-Identifier: MIT
#include "app/dialog_loop.h"

namespace vantix {

// Tasks pass through a mutex-guarded deque to whichever thread drains it, in the order they were
// pushed. post() queues before it wakes, so a woken loop finds the task. Both runUntil() loops
// drain, test done() and sleep only when it fails, one on the given clock and one on real time.
void TaskQueue::push(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

void TaskQueue::runAll() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with the mutex released, so a task can push further tasks without deadlocking.
    task();
  }
}

bool TaskQueue::empty() const {
  std::lock_guard lock(mutex_);
  return tasks_.empty();
}

void QueueDialogLoop::post(std::function<void()> task) {
  tasks_.push(std::move(task));
  wake();
}

void QueueDialogLoop::wake() {
  {
    std::lock_guard lock(mutex_);
    posted_ = true;
  }
  changed_.notify_all();
}

void QueueDialogLoop::sleep(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, bound, [&] { return posted_.load(); });
}

void QueueDialogLoop::runPending() {
  tasks_.runAll();
}

bool QueueDialogLoop::runUntil(const std::function<bool()>& done, Clock& clock,
                               std::chrono::nanoseconds deadline) {
  for (;;) {
    // Cleared before the drain: a post during it sets the flag again and the next wait ends at
    // once.
    posted_ = false;
    tasks_.runAll();
    if (done()) {
      return true;
    }
    const auto now = clock.now();
    if (now >= deadline) {
      return false;
    }
    // Rounded up: with 0.4 ms left it asks for 1 ms, not for a wait of 0.
    clock.waitOn(ownWait_, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
  }
}

bool QueueDialogLoop::runUntil(const std::function<bool()>& done,
                               std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    posted_ = false;
    tasks_.runAll();
    if (done()) {
      return true;
    }
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return posted_.load(); })) {
      // Unlocked first, because done() may call wake(), which takes this mutex.
      lock.unlock();
      return done();
    }
  }
}

}  // namespace vantix
