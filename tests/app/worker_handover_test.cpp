// SPDX-License-Identifier: MIT
// The hand-over between workers and the GUI thread, without a window: the test's main thread
// is the GUI thread, a small event loop stands in for the toolkit's, and a recording view for
// the window.
#include "app/worker_handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/virtual_clock.h"

namespace vantix {
namespace {

using namespace std::chrono_literals;

/// A bound in real time for a test whose threads stand still by a fault, so that it fails
/// instead of hanging. No correct run comes near it.
constexpr auto kStuck = 10s;

/// The window's part: records every call and the thread it ran on, answers as set.
class RecordingView final : public UserInterface {
 public:
  MessageBoxAnswer boxAnswer = MessageBoxAnswer::Ok;
  /// The user's answer to the close check's question.
  MessageBoxAnswer stopAnswer = MessageBoxAnswer::Ok;
  std::optional<std::string> chosenFile = "/images/chosen.dat";
  /// Runs while a box (its text given) is open, as the box's own message loop would.
  std::function<void(const std::string&)> whileBoxOpen;

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count() const { return calls().size(); }
  /// Whether every call ran on `thread`.
  bool allOn(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    for (const std::thread::id id : threads_) {
      if (id != thread) {
        return false;
      }
    }
    return true;
  }

  void enableControl(ControlId control, bool enabled) override {
    record("enable " + std::string(controlName(control)) + (enabled ? " on" : " off"));
  }
  void showControl(ControlId control, bool visible) override {
    record("show " + std::string(controlName(control)) + (visible ? " on" : " off"));
  }
  void setControlText(ControlId control, const std::string& text) override {
    record("text " + std::string(controlName(control)) + " " + text);
  }
  void setWindowTitle(const std::string& text) override { record("title " + text); }
  void setProgressRange(int minimum, int maximum) override {
    record("range " + std::to_string(minimum) + ".." + std::to_string(maximum));
  }
  void setProgressPos(int position) override { record("pos " + std::to_string(position)); }
  MessageBoxAnswer messageBox(const std::string& text, const std::string& /*caption*/,
                              MessageBoxButtons /*buttons*/,
                              DefaultButton /*defaultButton*/) override {
    record("box " + text);
    if (whileBoxOpen) {
      whileBoxOpen(text);
    }
    return boxAnswer;
  }
  MessageBoxAnswer askToStopUpdate(const std::string& text, const std::string& /*caption*/,
                                   const std::function<bool()>& /*updateOver*/) override {
    record("stop? " + text);
    if (whileBoxOpen) {
      whileBoxOpen(text);
    }
    return stopAnswer;
  }
  std::optional<std::string> openFileDialog(const FileDialogRequest& /*request*/) override {
    record("file dialog");
    return chosenFile;
  }
  void beginWaitCursor() override { record("busy"); }
  void endWaitCursor() override { record("idle"); }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    threads_.push_back(std::this_thread::get_id());
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
};

/// The GUI thread's event loop, reduced to what the hand-over asks of it: each wake is an
/// event, served in order.
class EventLoop final : public WorkerHandover::GuiThread {
 public:
  enum class Event { Calls, Task, Quit };

  void wakeForCalls() override { push(Event::Calls); }
  void wakeForTask() override { push(Event::Task); }
  void quit() { push(Event::Quit); }

  /// The next event; nothing when none came within the bound.
  std::optional<Event> next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kStuck, [&] { return !events_.empty(); })) {
      return std::nullopt;
    }
    const Event event = events_.front();
    events_.pop_front();
    return event;
  }
  /// Serves the hand-over's wakes until quit(); false when it got stuck.
  bool run(WorkerHandover& handover) {
    for (;;) {
      const auto event = next();
      if (!event) {
        return false;
      }
      switch (*event) {
        case Event::Calls:
          handover.runWaitingCalls();
          break;
        case Event::Task:
          handover.runNextPostedTask();
          break;
        case Event::Quit:
          return true;
      }
    }
  }

 private:
  void push(Event event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> events_;
};

/// Whether a worker's `work` ends without the GUI thread serving it. If it is stuck waiting for
/// the GUI thread, its calls are served until it ends, so that a failing test does not hang.
template <class T>
bool endsAlone(std::future<T>& work, EventLoop& loop, WorkerHandover& handover) {
  if (work.wait_for(kStuck) == std::future_status::ready) {
    return true;
  }
  while (work.wait_for(std::chrono::seconds::zero()) != std::future_status::ready) {
    loop.next();
    handover.runWaitingCalls();
  }
  return false;
}

struct HandoverTest : ::testing::Test {
  test::VirtualClock clock;
  RecordingView view;
  EventLoop loop;
  WorkerHandover handover{clock, view, loop};
  const std::thread::id gui = std::this_thread::get_id();
};

TEST_F(HandoverTest, AWorkersCallsRunOnTheGuiThreadAndReturnOnceTheyHaveRun) {
  // Each call returns only after the view has run it: the worker sees the view's count grow
  // by one with every call, and gets the view's answers.
  std::vector<std::size_t> seenAfterEachCall;
  MessageBoxAnswer box = MessageBoxAnswer::Cancel;
  MessageBoxAnswer stop = MessageBoxAnswer::Cancel;
  std::optional<std::string> file;
  std::thread worker([&] {
    UserInterface& ui = handover;
    ui.setProgressPos(40);
    seenAfterEachCall.push_back(view.count());
    ui.setControlText(ControlId::Instructions, "from a worker");
    seenAfterEachCall.push_back(view.count());
    ui.enableControl(ControlId::UpdateButton, true);
    seenAfterEachCall.push_back(view.count());
    box = ui.messageBox("sure?", "caption", MessageBoxButtons::OkCancel, DefaultButton::Ok);
    seenAfterEachCall.push_back(view.count());
    file = ui.openFileDialog(FileDialogRequest{});
    seenAfterEachCall.push_back(view.count());
    stop = ui.askToStopUpdate("stop?", "warning", [] { return false; });
    seenAfterEachCall.push_back(view.count());
    loop.quit();
  });
  const bool served = loop.run(handover);
  if (!served) {
    handover.end();  // lets a stuck worker go before failing
  }
  worker.join();
  ASSERT_TRUE(served);

  EXPECT_EQ(view.calls(),
            (std::vector<std::string>{"pos 40", "text steps from a worker", "enable button on",
                                      "box sure?", "file dialog", "stop? stop?"}));
  EXPECT_EQ(seenAfterEachCall, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(view.allOn(gui));
  EXPECT_EQ(box, MessageBoxAnswer::Ok);
  EXPECT_EQ(stop, MessageBoxAnswer::Ok);
  EXPECT_EQ(file, view.chosenFile);

  // On the GUI thread a call runs at once, with no wake.
  handover.setWindowTitle("title");
  EXPECT_EQ(view.calls().back(), "title title");
}

/// What a caller gets from each call once the dialog has ended, whichever thread it is on.
struct LateAnswers {
  MessageBoxAnswer okCancel = MessageBoxAnswer::Ok;
  MessageBoxAnswer okOnly = MessageBoxAnswer::Cancel;
  MessageBoxAnswer stop = MessageBoxAnswer::Ok;
  std::optional<std::string> file = "not answered";
};

LateAnswers callEverything(UserInterface& ui) {
  LateAnswers answers;
  ui.setProgressPos(33);
  ui.setProgressRange(0, 10);
  ui.showControl(ControlId::DoneLabel, true);
  ui.setControlText(ControlId::DoneLabel, "late");
  ui.setWindowTitle("late");
  ui.enableControl(ControlId::UpdateButton, true);
  ui.beginWaitCursor();
  ui.endWaitCursor();
  answers.okCancel = ui.messageBox("late", "late", MessageBoxButtons::OkCancel, DefaultButton::Ok);
  answers.okOnly = ui.messageBox("late", "late", MessageBoxButtons::Ok, DefaultButton::Ok);
  answers.stop = ui.askToStopUpdate("late", "late", [] { return false; });
  answers.file = ui.openFileDialog(FileDialogRequest{});
  return answers;
}

TEST_F(HandoverTest, AfterTheEndEveryCallReturnsAtOnceWithoutReachingTheView) {
  // The view would answer otherwise: OK to every box, a file to the file dialog.
  handover.end();
  EXPECT_TRUE(handover.ended());
  for (const bool onGui : {true, false}) {
    SCOPED_TRACE(onGui ? "GUI thread" : "worker thread");
    LateAnswers answers;
    if (onGui) {
      answers = callEverything(handover);
    } else {
      // Nothing serves the GUI thread's events: a call that waited for it would be stuck.
      auto late = std::async(std::launch::async, [&] { return callEverything(handover); });
      EXPECT_TRUE(endsAlone(late, loop, handover)) << "a call waited for the GUI thread";
      answers = late.get();
    }
    EXPECT_EQ(answers.okCancel, MessageBoxAnswer::Cancel);
    EXPECT_EQ(answers.okOnly, MessageBoxAnswer::Ok);
    EXPECT_EQ(answers.stop, MessageBoxAnswer::Cancel);
    EXPECT_EQ(answers.file, std::nullopt);
  }
  EXPECT_TRUE(view.calls().empty());
}

TEST_F(HandoverTest, TheEndAnswersTheCallsWaitingThen) {
  // Three workers wait in a call each; the GUI thread ends the dialog instead of serving them.
  auto okCancel = std::async(std::launch::async, [&] {
    return handover.messageBox("q", "c", MessageBoxButtons::OkCancel, DefaultButton::Ok);
  });
  auto okOnly = std::async(std::launch::async, [&] {
    return handover.messageBox("q", "c", MessageBoxButtons::Ok, DefaultButton::Ok);
  });
  auto file =
      std::async(std::launch::async, [&] { return handover.openFileDialog(FileDialogRequest{}); });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(loop.next(), EventLoop::Event::Calls);  // each is waiting now
  }
  handover.end();
  EXPECT_TRUE(endsAlone(okCancel, loop, handover));
  EXPECT_TRUE(endsAlone(okOnly, loop, handover));
  EXPECT_TRUE(endsAlone(file, loop, handover));
  EXPECT_EQ(okCancel.get(), MessageBoxAnswer::Cancel);
  EXPECT_EQ(okOnly.get(), MessageBoxAnswer::Ok);
  EXPECT_EQ(file.get(), std::nullopt);
  EXPECT_TRUE(view.calls().empty());
}

TEST_F(HandoverTest, TheCloseChecksWaitLetsControlCallsThroughButNoModalDialog) {
  // One worker waits to show a box; another moves the bar and ends while the GUI thread waits
  // for it on the dialog clock, as the close check does.
  std::atomic<bool> ended{false};
  std::atomic<int> answer{0};
  std::thread asking([&] {
    answer = static_cast<int>(
        handover.messageBox("q", "c", MessageBoxButtons::OkCancel, DefaultButton::Ok));
  });
  EXPECT_EQ(loop.next(), EventLoop::Event::Calls);
  std::thread ending([&] {
    handover.setProgressPos(60);
    handover.setControlText(ControlId::Instructions, "ending");
    ended = true;
    clock.notify();
  });
  EXPECT_TRUE(handover.dialogClock().waitFor([&] { return ended.load(); }, 1000ms));
  EXPECT_EQ(view.calls(), (std::vector<std::string>{"pos 60", "text steps ending"}));
  EXPECT_EQ(clock.now(), std::chrono::nanoseconds::zero());  // no time went by

  // The box comes once the GUI thread serves its events again.
  handover.runWaitingCalls();
  ending.join();
  asking.join();
  EXPECT_EQ(view.calls().back(), "box q");
  EXPECT_EQ(answer.load(), static_cast<int>(MessageBoxAnswer::Ok));
  EXPECT_TRUE(view.allOn(gui));
}

TEST_F(HandoverTest, StoppingAtTheCloseQuestionAnswersTheWorkersWaitingBoxAtOnce) {
  // A worker waits to show its box while the close check's question is open on the GUI
  // thread. Cancel keeps the box waiting for the event loop; OK ends the hand-over, so that the
  // worker can end within the close check's short wait.
  for (const MessageBoxAnswer userSays : {MessageBoxAnswer::Cancel, MessageBoxAnswer::Ok}) {
    const bool stops = userSays == MessageBoxAnswer::Ok;
    SCOPED_TRACE(stops ? "OK" : "Cancel");
    WorkerHandover fresh{clock, view, loop};
    view.stopAnswer = userSays;
    auto box = std::async(std::launch::async, [&] {
      return fresh.messageBox("failed", "c", MessageBoxButtons::OkCancel, DefaultButton::Ok);
    });
    EXPECT_EQ(loop.next(), EventLoop::Event::Calls);  // the worker waits now
    EXPECT_EQ(fresh.askToStopUpdate("stop?", "warning", [] { return false; }), userSays);
    EXPECT_EQ(fresh.ended(), stops);
    if (stops) {
      EXPECT_TRUE(endsAlone(box, loop, fresh)) << "the box waited for the GUI thread";
      EXPECT_EQ(box.get(), MessageBoxAnswer::Cancel);
      EXPECT_EQ(view.calls().back(), "stop? stop?");
    } else {
      fresh.runWaitingCalls();  // back in the event loop: the box is shown
      EXPECT_EQ(box.get(), MessageBoxAnswer::Ok);
      EXPECT_EQ(view.calls().back(), "box failed");
    }
  }
}

/// Whose box is open first: the GUI thread's own (the close check's question) or a worker's.
struct FirstBoxOnGuiThread : HandoverTest, ::testing::WithParamInterface<bool> {};

TEST_P(FirstBoxOnGuiThread, AModalCallWaitsWhileAnotherModalDialogIsOpen) {
  // The open box's own message loop serves the GUI thread's wakes, as a toolkit's modal dialog
  // does: a worker's control changes run there, but its box waits until the open one has
  // closed.
  const bool firstOnGui = GetParam();
  view.stopAnswer = MessageBoxAnswer::Cancel;  // the user lets the update go on
  std::thread second;
  std::atomic<int> secondAnswer{-1};
  view.whileBoxOpen = [&](const std::string& text) {
    if (text != "first") {
      return;
    }
    second = std::thread([&] {
      handover.setProgressPos(5);
      secondAnswer = static_cast<int>(
          handover.messageBox("second", "c", MessageBoxButtons::Ok, DefaultButton::Ok));
    });
    for (int wake = 0; wake < 2; ++wake) {  // the bar's, then the box's
      EXPECT_EQ(loop.next(), EventLoop::Event::Calls);
      handover.runWaitingCalls();
    }
    EXPECT_EQ(view.calls().back(), "pos 5");  // no second box on top
  };
  std::thread firstWorker;
  if (firstOnGui) {
    handover.askToStopUpdate("first", "c", [] { return false; });
  } else {
    firstWorker = std::thread(
        [&] { handover.messageBox("first", "c", MessageBoxButtons::Ok, DefaultButton::Ok); });
  }
  // The question's close wakes the GUI thread for the box that waited; the worker's first box
  // came with a wake of its own, and the box that waited runs in the same turn.
  EXPECT_EQ(loop.next(), EventLoop::Event::Calls);
  handover.runWaitingCalls();
  handover.end();  // lets a worker go that a fault left waiting
  for (std::thread* worker : {&second, &firstWorker}) {
    if (worker->joinable()) {
      worker->join();
    }
  }
  EXPECT_EQ(view.calls(), (std::vector<std::string>{firstOnGui ? "stop? first" : "box first",
                                                    "pos 5", "box second"}));
  EXPECT_EQ(secondAnswer.load(), static_cast<int>(MessageBoxAnswer::Ok));
  EXPECT_TRUE(view.allOn(gui));
}

INSTANTIATE_TEST_SUITE_P(HandoverTest, FirstBoxOnGuiThread, ::testing::Bool());

TEST_F(HandoverTest, PostedTasksRunInOrderOnTheGuiThreadUntilTheEnd) {
  std::vector<int> ran;
  std::vector<std::thread::id> ranOn;
  const auto task = [&](int n) {
    return [&, n] {
      ran.push_back(n);
      ranOn.push_back(std::this_thread::get_id());
    };
  };
  std::thread poster([&] {
    for (int n = 1; n <= 3; ++n) {
      handover.post(task(n));
    }
  });
  poster.join();
  EXPECT_TRUE(ran.empty());  // posting never runs a task
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(loop.next(), EventLoop::Event::Task);
    EXPECT_EQ(handover.runNextPostedTask(), WorkerHandover::Task::Ran);
  }
  EXPECT_EQ(handover.runNextPostedTask(), WorkerHandover::Task::None);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ranOn, (std::vector<std::thread::id>(3, gui)));

  // Once the dialog has ended its handlers run no more.
  handover.post(task(4));
  handover.end();
  EXPECT_EQ(handover.runNextPostedTask(), WorkerHandover::Task::Dropped);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace vantix
