// SPDX-License-Identifier: MIT
#include "app/worker_handover.h"

#include <algorithm>

namespace vantix {

WorkerHandover::WorkerHandover(Clock& machineClock, UserInterface& view, GuiThread& gui)
    : machineClock_(machineClock),
      view_(view),
      gui_(gui),
      guiThread_(std::this_thread::get_id()),
      dialogClock_(machineClock, *this) {}

WorkerHandover::~WorkerHandover() {
  end();
}

void WorkerHandover::begin() {
  guiThread_ = std::this_thread::get_id();
  ended_ = false;
}

void WorkerHandover::run(Kind kind, const std::function<void()>& call) {
  if (onGuiThread()) {
    if (ended_) {
      return;
    }
    if (kind == Kind::Modal) {
      runModal(call);
      // A worker's box that came meanwhile waited for this one: it is served now.
      if (std::lock_guard lock(mutex_); !modalCallWaiting()) {
        return;
      }
      gui_.wakeForCalls();
    } else {
      call();
    }
    return;
  }
  auto waiting = std::make_shared<Waiting>(Waiting{kind, &call});
  {
    std::lock_guard lock(mutex_);
    if (ended_) {
      return;  // the dialog has ended: the call answers at once and shows nothing
    }
    calls_.push_back(waiting);
    if (kind == Kind::Control) {
      ++waitingControlCalls_;
    }
  }
  machineClock_.notify();  // a wait of the GUI thread on the dialog clock looks at the queue
  gui_.wakeForCalls();
  std::unique_lock lock(mutex_);
  callDone_.wait(lock, [&] { return waiting->done; });
}

void WorkerHandover::runWaiting(bool modal) {
  for (;;) {
    std::shared_ptr<Waiting> next;
    {
      std::lock_guard lock(mutex_);
      // Once ended every call is answered; before, a modal call waits while another is open.
      const bool takeModal = ended_ || (modal && modalsOpen_ == 0);
      const auto found = std::find_if(calls_.begin(), calls_.end(), [&](const auto& call) {
        return takeModal || call->kind == Kind::Control;
      });
      if (found == calls_.end()) {
        return;
      }
      next = *found;
      calls_.erase(found);
      if (next->kind == Kind::Control) {
        --waitingControlCalls_;
      }
    }
    if (ended_) {
      // answered as the call set it up, without reaching the view
    } else if (next->kind == Kind::Modal) {
      runModal(*next->call);
    } else {
      (*next->call)();
    }
    {
      std::lock_guard lock(mutex_);
      next->done = true;
    }
    callDone_.notify_all();
  }
}

void WorkerHandover::runModal(const std::function<void()>& call) {
  ++modalsOpen_;
  call();
  --modalsOpen_;
}

bool WorkerHandover::modalCallWaiting() const {
  return std::any_of(calls_.begin(), calls_.end(),
                     [](const auto& call) { return call->kind == Kind::Modal; });
}

void WorkerHandover::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  runWaiting(true);  // the calls waiting now answer at once
}

void WorkerHandover::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  gui_.wakeForTask();
}

WorkerHandover::Task WorkerHandover::runNextPostedTask() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (posted_.empty()) {
      return Task::None;
    }
    task = std::move(posted_.front());
    posted_.pop_front();
  }
  // Once the dialog has ended its handlers run no more.
  if (ended_) {
    return Task::Dropped;
  }
  task();
  return Task::Ran;
}

// The port's calls. What a call answers when it does not reach the view is set before it is
// handed over.

void WorkerHandover::enableControl(ControlId control, bool enabled) {
  run(Kind::Control, [&] { view_.enableControl(control, enabled); });
}

void WorkerHandover::showControl(ControlId control, bool visible) {
  run(Kind::Control, [&] { view_.showControl(control, visible); });
}

void WorkerHandover::setControlText(ControlId control, const std::string& text) {
  run(Kind::Control, [&] { view_.setControlText(control, text); });
}

void WorkerHandover::setWindowTitle(const std::string& text) {
  run(Kind::Control, [&] { view_.setWindowTitle(text); });
}

void WorkerHandover::setAccessibleName(ControlId control, const std::string& name) {
  run(Kind::Control, [&] { view_.setAccessibleName(control, name); });
}

void WorkerHandover::setProgressRange(int minimum, int maximum) {
  run(Kind::Control, [&] { view_.setProgressRange(minimum, maximum); });
}

void WorkerHandover::setProgressPos(int position) {
  run(Kind::Control, [&] { view_.setProgressPos(position); });
}

void WorkerHandover::beginWaitCursor() {
  run(Kind::Control, [&] { view_.beginWaitCursor(); });
}

void WorkerHandover::endWaitCursor() {
  run(Kind::Control, [&] { view_.endWaitCursor(); });
}

MessageBoxAnswer WorkerHandover::messageBox(const std::string& text, const std::string& caption,
                                            MessageBoxButtons buttons,
                                            DefaultButton defaultButton) {
  // Unanswered, a box answers as closing it does: Cancel, or OK when it is the only button.
  MessageBoxAnswer answer =
      buttons == MessageBoxButtons::OkCancel ? MessageBoxAnswer::Cancel : MessageBoxAnswer::Ok;
  run(Kind::Modal, [&] { answer = view_.messageBox(text, caption, buttons, defaultButton); });
  return answer;
}

MessageBoxAnswer WorkerHandover::askToStopUpdate(const std::string& text,
                                                 const std::string& caption,
                                                 const std::function<bool()>& updateOver) {
  MessageBoxAnswer answer = MessageBoxAnswer::Cancel;
  run(Kind::Modal, [&] { answer = view_.askToStopUpdate(text, caption, updateOver); });
  if (answer == MessageBoxAnswer::Ok && onGuiThread()) {
    // The user stops the update: the dialog ends after a short wait for the worker. From now
    // on the worker's calls answer at once (a box it waits to show too), so that it can end
    // within that wait instead of waiting for a box nobody will see.
    end();
  }
  return answer;
}

std::optional<std::string> WorkerHandover::openFileDialog(const FileDialogRequest& request) {
  std::optional<std::string> chosen;
  run(Kind::Modal, [&] { chosen = view_.openFileDialog(request); });
  return chosen;
}

}  // namespace vantix
