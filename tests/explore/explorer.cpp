// SPDX-License-Identifier: MIT
#include "explore/explorer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "app/dialog_loop.h"
#include "common/sha256.h"
#include "families/registry.h"
#include "history/attempt_watch.h"
#include "history/history_file.h"
#include "sim/emulated_models.h"
#include "sim/fault_injection.h"
#include "support/sim_updater.h"

namespace vantix::explore {
namespace {

using std::chrono::milliseconds;

constexpr const char* kSuccess = "\n Firmware upgraded! \n";
constexpr const char* kInvalidFile = "Invalid firmware file!";
/// No click takes this long on the virtual clock; one that does has stalled.
constexpr auto kVirtualLimit = std::chrono::minutes(30);
/// Nor this long in real time (a dialog that waits for something that never comes).
constexpr auto kRealLimit = std::chrono::seconds(20);

const char* name(FileKind kind) {
  switch (kind) {
    case FileKind::Good:
      return "its image";
    case FileKind::OtherFamily:
      return "another family's image";
    case FileKind::Short:
      return "a file cut off in its header";
    case FileKind::Empty:
      return "an empty file";
    case FileKind::Missing:
      return "a file that cannot be opened";
    case FileKind::NotAnImage:
      return "a text file";
    case FileKind::Cancel:
      return "no file (cancels the file dialog)";
    case FileKind::Older:
      return "an older image of its own";
    case FileKind::Same:
      return "its image of the version it runs";
    case FileKind::BelowFloor:
      return "an image of its kind below the lowest version it takes";
  }
  return "?";
}

const char* name(Moment moment) {
  switch (moment) {
    case Moment::FileDialog:
      return "while the file dialog of click";
    case Moment::Confirmation:
      return "while the confirmation of click";
    case Moment::Report:
      return "as our unit takes report";
    case Moment::AfterClick:
      return "after click";
    case Moment::BeforeCommand:
      return "before the command starts";
  }
  return "?";
}

std::string name(const Event& event) {
  const std::string model = modelNames()[event.model % modelNames().size()];
  switch (event.what) {
    case Happening::PlugServedFirst:
      return "a " + model + " device is plugged in at a port listed first";
    case Happening::PlugServedLast:
      return "a " + model + " device is plugged in at a port listed last";
    case Happening::PlugUnrelated:
      return "a HID device of another maker is plugged in";
    case Happening::UnplugOurs:
      return "our unit is unplugged";
    case Happening::ReplugOurs:
      return "our unit leaves and comes back";
    case Happening::UnplugOther:
      return "the last other device is unplugged";
    case Happening::SilenceOurs:
      return "our unit falls silent";
    case Happening::QuietArrival:
      return "a " + model + " device arrives with only a device-tree notice";
    case Happening::TimePasses:
      return "a minute passes";
    case Happening::CloseWindow:
      return "the person closes the window and answers OK to the close question";
    case Happening::CloseButStay:
      return "the person closes the window and answers Cancel to the close question";
    case Happening::CtrlC:
      return "the person presses Ctrl-C";
    case Happening::LateReply:
      return "our unit's next reply comes late, after the read's time-out";
    case Happening::StaleReply:
      return "our unit's next reply comes twice";
    case Happening::GarbledReply:
      return "our unit's next reply is garbled";
    case Happening::KeepsOldFirmware:
      return "our unit takes every update from now on but keeps running its old firmware";
    case Happening::IdentityUnasked:
      return "our unit tells who it is, though nobody asked";
    case Happening::SpeaksAgain:
      return "our unit answers again if it fell silent";
  }
  return "?";
}

}  // namespace

void spoilReply(sim::FaultPlan& plan, Happening what) {
  // Late: past every read time-out of the families (the longest waits a few seconds).
  plan.spoilReplies(what == Happening::LateReply    ? sim::FaultPlan::ReplyFault::Late
                    : what == Happening::StaleReply ? sim::FaultPlan::ReplyFault::Twice
                                                    : sim::FaultPlan::ReplyFault::Garbled,
                    1, std::chrono::seconds(10));
}

namespace {

/// A HID device of another maker that has nothing to do with the update (a mouse, say).
class UnrelatedDevice final : public sim::DeviceModel {
 public:
  void onOutputReport(std::span<const std::uint8_t>, sim::DeviceEndpoint&) override {}
};

/// One device of the world: served (an emulated model) or not.
struct Unit {
  std::string model;  ///< empty: not a served device
  std::string port;
  std::string path;  ///< where it was plugged in; it may come back elsewhere at the same port
  std::optional<sim::EmulatedDevice> device;
  std::vector<std::uint8_t> initial;  ///< what it held before anything happened
  sim::SampleImage good;
  sim::SampleImage older;  ///< its own image, older than the firmware it runs
  sim::SampleImage same;   ///< its own image of the version it runs
  bool plugged = true;
  bool silenced = false;

  /// The image of `kind` that the unit takes whole: its own, of whatever version; nothing for
  /// a file that is no image of its own.
  const sim::SampleImage* ownImage(FileKind kind) const {
    switch (kind) {
      case FileKind::Good:
        return &good;
      case FileKind::Older:
        return &older;
      case FileKind::Same:
        return &same;
      default:
        return nullptr;
    }
  }
};

/// What happened during one click, from pressing the button until nothing runs.
struct ClickRecord {
  bool clicked = false;  ///< the button was enabled, so the person could click it
  FileKind file = FileKind::Good;
  std::optional<std::size_t> fileUnit;  ///< the unit the window offered at the file dialog
  int fileDialogs = 0;
  int confirmations = 0;
  /// A confirmation of the unit's own older or same-version image with OK as its default
  /// button (Enter writes it), while the unit's version was known.
  bool enterWrites = false;
  bool confirmed = false;
  std::optional<std::size_t> confirmedUnit;
  int successes = 0;
  std::vector<std::string> otherBoxes;
  bool disturbed = false;  ///< the offered unit left, came back or fell silent meanwhile
  std::string chosenPath;  ///< the file the person picked at its last file dialog
  /// The unit the window offered as the button was pressed, and the identity it had then.
  std::string unitPort;
  std::uint16_t unitVendor = 0;
  std::uint16_t unitProduct = 0;
  bool startedWorker = false;
  bool stalled = false;
  std::string end;
};

/// The other family's sample image for a model: a file the model's family cannot use.
sim::SampleImage otherFamilyImage(const std::string& model) {
  const bool rom = model.rfind("rom", 0) == 0;
  return sim::sampleImageFor(rom ? "jl" : "rom");
}

class World {
 public:
  explicit World(const Schedule& schedule) : schedule_(schedule) {
    u_.dlg.setDialogLoop(&loop_);
    // As both windows do: a chosen file the device's family cannot use is refused before the
    // question.
    u_.dlg.imageFits = [this](const std::string& path) {
      return imageFitsDevice(u_.dlg.ports.files, path, u_.dlg.updateFacts());
    };
    const std::string ours = modelNames()[schedule.ours % modelNames().size()];
    plan_ = std::make_shared<sim::FaultPlan>(sim::DeviceFault::None, std::nullopt);
    addServed(ours, Placement::Ours);
    u_.ui().setFileDialogHandler([this](const FileDialogRequest&) { return onFileDialog(); });
    u_.ui().setMessageBoxHandler([this](const test::MessageBoxRecord& box) { return onBox(box); });
    armNextReportEvent(0);
    // The windows' history: every attempt's record, kept in a file of this run's own.
    char pattern[] = "/tmp/vantix-explore-history-XXXXXX";
    const int made = ::mkstemp(pattern);
    if (made >= 0) {
      ::close(made);
      historyPath_ = pattern;
      watch_.emplace("window", u_.machine.ports, history::Location{true, historyPath_, {}});
    }
  }
  ~World() {
    if (!historyPath_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(historyPath_, ignored);
    }
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Findings run() {
    // Handlers on a worker's thread keep pointers into these: they never move.
    clicks_.reserve(schedule_.clicks.size());
    units_.reserve(1 + schedule_.events.size());
    u_.dlg.beginDialog();
    loop_.runPending();
    for (std::size_t c = 0; c < schedule_.clicks.size() && !closed_; ++c) {
      ClickRecord record;
      record.file = schedule_.clicks[c].file;
      clicks_.push_back(record);
      current_ = static_cast<int>(c);
      if (!closed_ && u_.ui().enabled(ControlId::UpdateButton)) {
        clicks_[c].clicked = true;
        noteClickedUnit(clicks_[c]);
        const unsigned starts = u_.dlg.workerStarts();
        if (watch_) {
          const unsigned begun = watch_->attemptsBegun();
          watch_->beforeClick(u_.dlg);
          checkNewRecords();  // the last attempt may end with this click
          // A click begins an attempt when the watch says so: an earlier one that left no
          // record (its file dialog closed without a file) is over.
          if (watch_->attemptsBegun() != begun) {
            attemptStart_ = c;
            attemptOpen_ = true;
          }
        }
        u_.dlg.onUpdateClicked();
        clicks_[c].startedWorker = u_.dlg.workerStarts() != starts;
        if (clicks_[c].startedWorker) {
          owner_ = c;
        } else if (!u_.dlg.workerRunning() && attemptStart_ == c) {
          attemptOpen_ = false;  // the click started nothing: no attempt
        }
        look();
      }
      settle(clicks_[c]);
      look();
      const auto endNow = [&](std::size_t of) {
        clicks_[of].end = std::string(outcomeKindName(u_.dlg.outcome().kind)) + "/" +
                          std::string(failureReasonName(u_.dlg.outcome().reason));
      };
      endNow(c);
      closeAgainIfAsked();
      current_ = -1;
      const unsigned startsBeforeEvents = u_.dlg.workerStarts();
      happen(Moment::AfterClick, static_cast<unsigned>(c));
      loop_.runPending();
      // What the events after the click set going (our unit's return resuming its run) is
      // still this click's: it settles before the next click, and it is told as this click's.
      // It belongs to the click whose run it takes up: this one, or the last one that started
      // a worker when this one found the button disabled.
      if (!closed_ && (u_.dlg.workerStarts() != startsBeforeEvents || u_.dlg.workerRunning())) {
        const std::size_t taken = clicks_[c].startedWorker ? c : owner_.value_or(c);
        current_ = static_cast<int>(taken);
        settle(clicks_[taken]);
        look();
        endNow(taken);
        current_ = -1;
        if (taken != c) {
          checkClick(taken);  // what its resumed run did is checked as that click's
        }
      }
      checkClick(c);
    }
    checkUnits();
    if (std::getenv("VANTIX_EXPLORE_TRACE") != nullptr && !historyPath_.empty()) {
      std::ifstream history(historyPath_);
      for (std::string line; std::getline(history, line);) {
        std::fprintf(stderr, "history: %s\n", line.c_str());
      }
    }
    if (std::getenv("VANTIX_EXPLORE_TRACE") != nullptr) {
      // What the updater said and wrote, for a person looking into a schedule.
      for (const std::string& line : u_.debug().lines()) {
        std::fprintf(stderr, "debug: %s", line.c_str());
      }
      for (const auto& box : u_.ui().messageBoxes()) {
        std::fprintf(stderr, "box: %s\n", box.text.c_str());
      }
      std::fprintf(stderr,
                   "state: idle %u, pending %u, image open %u, target %u, button %d, "
                   "starts %u, ends %u\n",
                   u_.state.idleFlag.load(), u_.state.transferPending.load(),
                   u_.state.imageOpen.load(), u_.state.targetKind.load(),
                   u_.ui().enabled(ControlId::UpdateButton) ? 1 : 0, u_.dlg.workerStarts(),
                   u_.dlg.workerEnds());
      for (const std::string& path : u_.bus().paths()) {
        std::fprintf(stderr, "plugged: %s\n", path.c_str());
      }
    }
    if (!closed_) {
      close();
    } else {
      // Closed with OK: whatever ran has ended within its bound.
      loop_.runUntil([this] { return settled(); }, std::chrono::seconds(5));
      if (!settled()) {
        findings_.broken.push_back("cannot-close: an update still runs after the window closed");
      }
      dialogEnded();
    }
    return std::move(findings_);
  }

 private:
  enum class Placement { Ours, First, Last, Quiet };

  std::size_t addServed(const std::string& model, Placement placement) {
    Unit unit;
    unit.model = model;
    unit.device = sim::makeEmulatedDevice(model);
    unit.initial = unit.device->received();
    unit.good = sim::sampleImageFor(model);
    unit.older = sim::sampleImageFor(model, sim::SampleAge::Older);
    unit.same = sim::sampleImageFor(model, sim::SampleAge::Same);
    const std::size_t index = units_.size();
    std::shared_ptr<sim::DeviceModel> served = unit.device->model;
    if (placement == Placement::Ours) {
      served = std::make_shared<sim::FaultyModel>(served, plan_, unit.device->vendorId,
                                                  unit.device->productId);
    }
    const std::uint16_t vendor = unit.device->vendorId;
    const std::uint16_t product = unit.device->productId;
    switch (placement) {
      case Placement::First:
        unit.path = u_.bus().plugListedFirst(vendor, product, served);
        break;
      case Placement::Quiet:
        u_.bus().dropNotices(true);
        unit.path =
            u_.bus().plugAt("explore:port" + std::to_string(index), vendor, product, served);
        u_.bus().dropNotices(false);
        u_.bus().announceTreeChange();
        break;
      case Placement::Ours:
      case Placement::Last:
        unit.path =
            u_.bus().plugAt("explore:port" + std::to_string(index), vendor, product, served);
        break;
    }
    unit.port = portOf(unit.path);
    const std::string stem = "/images/unit" + std::to_string(index);
    addFile(stem + "-good.dat", unit.good.file);
    addFile(stem + "-other.dat", otherFamilyImage(model).file);
    addFile(stem + "-short.dat",
            std::vector<std::uint8_t>(
                unit.good.file.begin(),
                unit.good.file.begin() + std::min<std::ptrdiff_t>(10, unit.good.file.size())));
    addFile(stem + "-empty.dat", {});
    addFile(stem + "-older.dat", unit.older.file);
    addFile(stem + "-same.dat", unit.same.file);
    const std::string text = "firmware notes\n";
    addFile(stem + "-text.dat", std::vector<std::uint8_t>(text.begin(), text.end()));
    units_.push_back(std::move(unit));
    return index;
  }

  void addFile(const std::string& path, std::vector<std::uint8_t> bytes) {
    fileBytes_[path] = bytes;
    u_.files().add(path, std::move(bytes));
  }

  std::string portOf(const std::string& path) {
    for (const HidInterfaceInfo& info : u_.bus().enumerate()) {
      if (info.path == path) {
        return info.portPath;
      }
    }
    return {};
  }

  std::optional<std::size_t> unitAtPort(const std::string& port) const {
    std::lock_guard lock(unitsMutex_);
    for (std::size_t i = 0; i < units_.size(); ++i) {
      if (!port.empty() && units_[i].port == port) {
        return i;
      }
    }
    return std::nullopt;
  }

  /// The path our unit is at now (it may have come back, or restarted, under another path).
  std::string currentPath(const Unit& unit) {
    for (const HidInterfaceInfo& info : u_.bus().enumerate()) {
      if (info.portPath == unit.port) {
        return info.path;
      }
    }
    return {};
  }

  /// The click whatever opens now belongs to: the one under way, or else the last one when its
  /// run ended waiting for our unit (the unit's return takes that run up again).
  ClickRecord* currentClick() {
    const int click = current_;
    if (click >= 0) {
      return &clicks_[static_cast<std::size_t>(click)];
    }
    if (!clicks_.empty() && clicks_.back().end.rfind("awaiting_device", 0) == 0) {
      return &clicks_.back();
    }
    return nullptr;
  }

  void unasked(const std::string& what) {
    if (oursDisturbed_) {
      // After our unit left, came back or fell silent, its family's worker may start again on
      // its return and ask afresh for the image it let go: asked, never flashed unasked.
      return;
    }
    std::lock_guard lock(brokenMutex_);
    findings_.broken.push_back("unasked-question: " + what + " opened with no click");
  }

  /// Counts a modal opening on its thread; one opened from within another (while the first is
  /// open on the same thread, as a box's own message loop would show it) breaks a promise.
  /// Boxes of two threads meet in the windows' hand-over, which shows them one after the other.
  struct Modal {
    explicit Modal(World& world) : world_(world) {
      if (depth()++ > 0) {
        std::lock_guard lock(world_.brokenMutex_);
        world_.findings_.broken.push_back("modal-over-modal: a box opened over another one");
      }
    }
    ~Modal() { --depth(); }
    World& world_;
    static int& depth() {
      thread_local int open = 0;
      return open;
    }
  };

  std::optional<std::string> onFileDialog() {
    Modal modal(*this);
    ClickRecord* click = currentClick();
    if (click == nullptr) {
      unasked("a file dialog");
      return std::nullopt;
    }
    ++click->fileDialogs;
    const auto unit = unitAtPort(u_.dlg.link.devicePort());
    click->fileUnit = unit;
    happen(Moment::FileDialog, static_cast<unsigned>(current_));
    if (click->file == FileKind::Cancel) {
      return std::nullopt;
    }
    const std::string stem = "/images/unit" + std::to_string(unit.value_or(0));
    std::string path = "/images/missing.dat";
    switch (click->file) {
      case FileKind::Good:
        path = stem + "-good.dat";
        break;
      case FileKind::OtherFamily:
        path = stem + "-other.dat";
        break;
      case FileKind::Short:
        path = stem + "-short.dat";
        break;
      case FileKind::Empty:
        path = stem + "-empty.dat";
        break;
      case FileKind::NotAnImage:
        path = stem + "-text.dat";
        break;
      case FileKind::Older:
        path = stem + "-older.dat";
        break;
      case FileKind::Same:
        path = stem + "-same.dat";
        break;
      case FileKind::Missing:
      case FileKind::Cancel:
      case FileKind::BelowFloor:  // not drawn in the window's world
        break;
    }
    click->chosenPath = path;
    return path;
  }

  /// A box as the windows tell it to their history watch: on the dialog thread, in the order
  /// the boxes were shown.
  void noteShown(const std::string& text, bool question) {
    if (!watch_) {
      return;
    }
    if (std::this_thread::get_id() == dialogThread_) {
      watch_->noteShown(text, question);
    } else {
      loop_.post([this, text, question] { watch_->noteShown(text, question); });
    }
  }

  MessageBoxAnswer onBox(const test::MessageBoxRecord& box) {
    Modal modal(*this);
    noteShown(box.text, box.buttons == MessageBoxButtons::OkCancel);
    ClickRecord* click = currentClick();
    if (closing_) {
      // The world is being taken down: a resumed run's success still counts for its click.
      if (box.text == kSuccess && click != nullptr) {
        ++click->successes;
      }
      return MessageBoxAnswer::Ok;
    }
    if (askingToClose_ && std::this_thread::get_id() == dialogThread_) {
      closeAsked_ = true;
      return closeAnswer_;
    }
    if (box.buttons == MessageBoxButtons::OkCancel) {
      if (click == nullptr) {
        unasked("a confirmation \"" + box.text + "\"");
        return MessageBoxAnswer::Cancel;
      }
      ++click->confirmations;
      // The unit asked about is the one the window offers as the question opens.
      const std::optional<std::size_t> asked = unitAtPort(u_.dlg.link.devicePort());
      // Its older image is never newer than what it runs; the version it ran is not newer
      // either unless its older image was written since.
      const UnitFacts facts = u_.dlg.updateFacts();
      const bool notNewer = click->file == FileKind::Older ||
                            (click->file == FileKind::Same &&
                             !(asked && confirmedFor_[*asked].count(FileKind::Older) > 0));
      if (notNewer && familyOf(facts).deviceVersion(facts) && !box.cancelIsDefault) {
        click->enterWrites = true;
      }
      happen(Moment::Confirmation, static_cast<unsigned>(current_));
      const bool ok = schedule_.clicks[static_cast<std::size_t>(current_)].confirm;
      if (ok) {
        click->confirmed = true;
        click->confirmedUnit = asked;
        if (asked) {
          confirmedFor_[*asked].insert(click->file);
        }
      }
      return ok ? MessageBoxAnswer::Ok : MessageBoxAnswer::Cancel;
    }
    if (box.text == kSuccess) {
      if (click == nullptr) {
        std::lock_guard lock(brokenMutex_);
        findings_.broken.push_back("unasked-success: a success shown with no click");
      } else {
        ++click->successes;
      }
      return MessageBoxAnswer::Ok;
    }
    if (click != nullptr) {
      click->otherBoxes.push_back(box.text);
    } else {
      between_.push_back(box.text);
    }
    return MessageBoxAnswer::Ok;
  }

  void armNextReportEvent(std::size_t from) {
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < schedule_.events.size(); ++i) {
      const Event& e = schedule_.events[i];
      if (e.moment == Moment::Report && e.at >= from &&
          (!next || e.at < schedule_.events[*next].at)) {
        next = i;
      }
    }
    if (!next) {
      return;
    }
    const unsigned at = schedule_.events[*next].at;
    plan_->onReport(at, [this, at] {
      for (const Event& e : schedule_.events) {
        if (e.moment == Moment::Report && e.at == at) {
          apply(e);
        }
      }
      armNextReportEvent(at + 1);
    });
  }

  /// Each event happens once: at the first file dialog or confirmation of its click (a worker
  /// that asks again after its unit came back does not make the person replug it again).
  void happen(Moment moment, unsigned at) {
    for (std::size_t i = 0; i < schedule_.events.size(); ++i) {
      const Event& e = schedule_.events[i];
      if (e.moment == moment && e.at == at && happened_.insert(i).second) {
        apply(e);
      }
    }
  }

  /// Does what `event` says; off the dialog thread it goes on only once the dialog has taken
  /// the notices it gave (the dialog thread is the one that runs the loop), or a moment later.
  void apply(const Event& event) {
    const bool closes =
        event.what == Happening::CloseWindow || event.what == Happening::CloseButStay;
    if (closes) {
      // The close check may wait for a worker, whose handlers take the units' list: not held.
      const MessageBoxAnswer answer =
          event.what == Happening::CloseWindow ? MessageBoxAnswer::Ok : MessageBoxAnswer::Cancel;
      if (std::this_thread::get_id() == dialogThread_) {
        closeWindow(answer);
      } else {
        loop_.post([this, answer] { closeWindow(answer); });
      }
      return;
    }
    {
      std::lock_guard lock(unitsMutex_);
      happenNow(event);
    }
    if (std::this_thread::get_id() != dialogThread_) {
      auto seen = std::make_shared<std::promise<void>>();
      std::future<void> done = seen->get_future();
      loop_.post([seen] { seen->set_value(); });
      // Bounded: the dialog thread may itself be waiting for this worker (in the close check).
      done.wait_for(milliseconds(250));
    }
  }

  /// The happening itself, with the units' list held.
  void happenNow(const Event& event) {
    Unit& ours = units_[0];
    const std::string model = modelNames()[event.model % modelNames().size()];
    ClickRecord* click = currentClick();
    const auto disturb = [&] {
      oursDisturbed_ = true;
      if (click != nullptr && click->fileUnit.value_or(0) == 0) {
        click->disturbed = true;
      }
    };
    switch (event.what) {
      case Happening::PlugServedFirst:
        addServed(model, Placement::First);
        break;
      case Happening::PlugServedLast:
        addServed(model, Placement::Last);
        break;
      case Happening::QuietArrival:
        addServed(model, Placement::Quiet);
        break;
      case Happening::PlugUnrelated: {
        Unit unit;
        unit.path = u_.bus().plug(0x1234, 0x0001, std::make_shared<UnrelatedDevice>());
        unit.port = portOf(unit.path);
        units_.push_back(std::move(unit));
        break;
      }
      case Happening::UnplugOurs:
        if (ours.plugged) {
          u_.bus().unplug(currentPath(ours));
          ours.plugged = false;
          disturb();
        }
        break;
      case Happening::ReplugOurs:
        if (ours.plugged) {
          u_.bus().replug(currentPath(ours));
          disturb();
        }
        break;
      case Happening::UnplugOther:
        for (std::size_t i = units_.size(); i-- > 1;) {
          if (units_[i].plugged) {
            u_.bus().unplug(currentPath(units_[i]));
            units_[i].plugged = false;
            if (click != nullptr && click->fileUnit == i) {
              click->disturbed = true;
            }
            break;
          }
        }
        break;
      case Happening::SilenceOurs:
        plan_->silence();
        ours.silenced = true;
        disturb();
        break;
      case Happening::TimePasses:
        if (std::this_thread::get_id() == dialogThread_) {
          u_.clock().advance(std::chrono::minutes(1));
        }
        break;
      case Happening::CloseWindow:
      case Happening::CloseButStay:
        break;  // apply() closes the window
      case Happening::CtrlC:
        break;  // the command line's; a window has no Ctrl-C
      case Happening::LateReply:
      case Happening::StaleReply:
      case Happening::GarbledReply:
        spoilReply(*plan_, event.what);
        disturb();
        // Whichever exchange takes the spoiled reply (a probe after a return, say) may learn
        // facts the unit does not have (a garbled layout): a refusal after it is no promise
        // broken.
        repliesSpoiled_ = true;
        break;
      case Happening::KeepsOldFirmware:
        plan_->keepOldFirmware();
        keepsOld_ = true;
        break;
      case Happening::IdentityUnasked:
        plan_->sayIdentityUnasked();
        break;
      case Happening::SpeaksAgain:
        if (ours.silenced) {
          plan_->speakAgain();
          ours.silenced = false;
          disturb();
        }
        break;
    }
  }

  bool settled() const {
    return !u_.dlg.workerRunning() && u_.dlg.workerEnds() == u_.dlg.workerStarts();
  }

  void settle(ClickRecord& record) {
    const auto virtualStart = u_.clock().now();
    const auto realDeadline = std::chrono::steady_clock::now() + kRealLimit;
    // Settled only when nothing runs once every notice has been handled: a notice handled
    // after the worker's end may start the next worker (a device's return resuming its update).
    for (;;) {
      loop_.runUntil([this] { return settled(); }, milliseconds(2));
      loop_.runPending();
      if (settled()) {
        return;
      }
      if (u_.clock().now() - virtualStart > kVirtualLimit ||
          std::chrono::steady_clock::now() > realDeadline) {
        record.stalled = true;
        return;
      }
    }
  }

  void broken(std::size_t click, const std::string& check, const std::string& what) {
    findings_.broken.push_back(check + ": click " + std::to_string(click + 1) + ": " + what);
  }

  bool holdsImage(const Unit& unit, FileKind kind) const {
    const sim::SampleImage* image = unit.ownImage(kind);
    const std::vector<std::uint8_t> memory = unit.device->received();
    return image != nullptr && memory.size() >= image->onDevice.size() &&
           std::equal(image->onDevice.begin(), image->onDevice.end(), memory.begin());
  }

  void checkClick(std::size_t c) {
    std::lock_guard lock(unitsMutex_);
    const ClickRecord& click = clicks_[c];
    ++findings_.ends[click.clicked ? click.end : "no click: the button was disabled"];
    if (click.stalled) {
      broken(c, "stalled", "the click did not settle within its bound");
    }
    if ((click.fileDialogs > 1 || click.confirmations > 1) && !oursDisturbed_) {
      broken(c, "asked-twice",
             std::to_string(click.fileDialogs) + " file dialogs and " +
                 std::to_string(click.confirmations) + " confirmations for one click");
    }
    if (click.successes > 0) {
      const std::optional<std::size_t> unit = click.confirmedUnit;
      if (!click.confirmed || !unit || units_[*unit].model.empty()) {
        broken(c, "false-success", "a success with no image confirmed for a served unit");
      } else if (units_[*unit].ownImage(click.file) == nullptr) {
        broken(c, "wrong-file-flashed", std::string("a success for ") + name(click.file));
      } else if (!holdsImage(units_[*unit], click.file) &&
                 !(keepsOld_ && *unit == 0 && click.file == FileKind::Same)) {
        // (A unit that keeps its old firmware tells the version the same-version image has:
        // nothing can tell it from one that took the image.)
        broken(c, "false-success",
               "a success, but " + units_[*unit].model + " does not hold the confirmed image");
      }
    }
    const bool refusedAsInvalid = std::any_of(
        click.otherBoxes.begin(), click.otherBoxes.end(),
        [](const std::string& text) { return text.find(kInvalidFile) != std::string::npos; });
    // An image of the unit's own is never called invalid, whatever its version: an older one or
    // one of the version it runs is asked about, and the person decides.
    const bool ownImage = click.file == FileKind::Good || click.file == FileKind::Older ||
                          click.file == FileKind::Same;
    if (ownImage && refusedAsInvalid && !click.disturbed && !repliesSpoiled_ && click.fileUnit &&
        units_[*click.fileUnit].plugged && !units_[*click.fileUnit].model.empty()) {
      broken(c, "good-file-refused",
             "the " + units_[*click.fileUnit].model + " unit's own image was called invalid");
    }
    // Enter declines the unit's own older image or reinstall.
    if (click.enterWrites && !click.disturbed && !oursDisturbed_ && !repliesSpoiled_) {
      broken(c, "enter-default",
             std::string("the confirmation of ") + name(click.file) + " writes it on Enter");
    }
    // A file the unit cannot take is refused before the question (the windows' fit check): a
    // confirmation for it would show what an earlier image left in the header buffer.
    const bool refusable = click.file == FileKind::OtherFamily || click.file == FileKind::Short ||
                           click.file == FileKind::Empty || click.file == FileKind::NotAnImage;
    if (refusable && click.confirmations > 0 && !oursDisturbed_) {
      broken(c, "asked-about-refused-file", std::string("a confirmation for ") + name(click.file));
    }
    const bool needsWord = click.fileDialogs > 0 && click.file != FileKind::Cancel &&
                           click.file != FileKind::Missing &&
                           (click.confirmations == 0 || click.confirmed);
    const bool waitsForItsDevice =
        u_.state.idleFlag == 0 && click.confirmedUnit && !units_[*click.confirmedUnit].plugged;
    if (needsWord && !closed_ && click.successes == 0 && click.otherBoxes.empty() &&
        !waitsForItsDevice && !click.stalled) {
      broken(c, "no-word",
             std::string("the click on ") + name(click.file) + " ended as " + click.end +
                 " without a word");
    }
  }

  void checkUnits() {
    std::lock_guard lock(unitsMutex_);
    for (std::size_t i = 0; i < units_.size(); ++i) {
      const Unit& unit = units_[i];
      if (unit.model.empty()) {
        continue;
      }
      const std::vector<std::uint8_t> memory = unit.device->received();
      const bool changed = memory != unit.initial || unit.device->transferStarts() > 0;
      const auto confirmed = confirmedFor_.find(i);
      if (changed && confirmed == confirmedFor_.end()) {
        findings_.broken.push_back("unasked-write: the " + unit.model + " unit at " + unit.port +
                                   " was written or told to begin with no image confirmed for it");
        continue;
      }
      const sim::SampleImage* image = changed && confirmed->second.size() == 1
                                          ? unit.ownImage(*confirmed->second.begin())
                                          : nullptr;
      if (image == nullptr) {
        continue;
      }
      for (std::size_t at = 0; at < memory.size(); ++at) {
        const std::uint8_t was = at < unit.initial.size() ? unit.initial[at] : 0xFF;
        const bool fromImage = at < image->onDevice.size() && memory[at] == image->onDevice[at];
        if (memory[at] != was && memory[at] != 0xFF && !fromImage) {
          std::ostringstream out;
          out << "foreign-data: the " << unit.model << " unit holds 0x" << std::hex
              << int{memory[at]} << " at offset 0x" << at << ", not its confirmed image's";
          findings_.broken.push_back(out.str());
          break;
        }
      }
    }
  }

  /// The person closes the window (on the dialog thread): a running update asks first.
  void closeWindow(MessageBoxAnswer answer, bool retrying = false) {
    if (closed_) {
      return;
    }
    askingToClose_ = true;
    closeAsked_ = false;
    closeAnswer_ = answer;
    const bool closes = u_.dlg.mayClose();
    askingToClose_ = false;
    if (closes) {
      closed_ = true;
      u_.dlg.dialogEnded();
    } else if (answer == MessageBoxAnswer::Ok) {
      // The question may have closed by itself as the update ended (the window stays for the
      // update's last message), or a worker's box met the close: the person tries once more
      // when the click has settled.
      closeAgain_ = !retrying;
      if (retrying && closeAsked_) {
        findings_.broken.push_back(
            "cannot-close: the window stayed open after OK to the close question");
      }
    }
  }

  /// A close that did not happen is tried once more, with OK, once nothing runs.
  void closeAgainIfAsked() {
    if (closeAgain_ && !closed_) {
      closeAgain_ = false;
      closeWindow(MessageBoxAnswer::Ok, true);
      if (!closed_ && !updateRuns()) {
        findings_.broken.push_back("cannot-close: the window stays open with nothing running");
      }
    }
  }

  bool updateRuns() const { return !settled() || u_.state.idleFlag == 0; }

  void close() {
    closing_ = true;
    if (!u_.dlg.mayClose()) {
      findings_.broken.push_back("cannot-close: the window did not close");
    }
    u_.dlg.dialogEnded();
    loop_.runUntil([this] { return settled(); }, std::chrono::seconds(5));
    loop_.runPending();
    dialogEnded();
  }

  /// The dialog has ended and no worker runs: an attempt still open ends here, as in the
  /// windows.
  void dialogEnded() {
    if (watch_ && settled()) {
      watch_->dialogEnded(u_.dlg);
      checkNewRecords();
    }
  }

  void look() {
    if (watch_) {
      watch_->look(u_.dlg);
      checkNewRecords();
    }
  }

  /// The unit the window offers as the button is pressed, for the attempt's record.
  void noteClickedUnit(ClickRecord& click) {
    const std::string path = u_.dlg.link.devicePath();
    for (const HidInterfaceInfo& info : u_.bus().enumerate()) {
      if (info.path == path) {
        click.unitPort = info.portPath;
        click.unitVendor = info.vendorId;
        click.unitProduct = info.productId;
      }
    }
  }

  /// Checks the records the history has gained since the last look against what happened: the
  /// file the person picked last (its name and hash), the unit the attempt's click was for
  /// and the outcome its last click met.
  void checkNewRecords() {
    std::vector<history::Record> records;
    history::Reader reader(historyPath_);
    reader.forEach([&](history::Record&& record, std::uint64_t) { records.push_back(record); });
    for (std::size_t r = recordsSeen_; r < records.size(); ++r) {
      checkRecord(records[r]);
    }
    if (records.size() > recordsSeen_) {
      attemptOpen_ = false;
    }
    recordsSeen_ = std::max(recordsSeen_, records.size());
  }

  void checkRecord(const history::Record& record) {
    const auto bad = [&](const std::string& what) {
      std::lock_guard lock(brokenMutex_);
      findings_.broken.push_back("history: " + what + " (record: " + history::toJson(record) + ")");
    };
    if (!owner_) {
      bad("a record with no click that started an update");
      return;
    }
    const ClickRecord& owner = clicks_[*owner_];
    const ClickRecord& start = clicks_[attemptStart_.value_or(*owner_)];
    // The file: the one picked last (a click whose file dialog was cancelled keeps the one
    // before it as the session's).
    std::string picked;
    for (std::size_t c = 0; c <= *owner_; ++c) {
      if (!clicks_[c].chosenPath.empty()) {
        picked = clicks_[c].chosenPath;
      }
    }
    const std::string fileName = std::filesystem::path(picked).filename().string();
    if (record.imageFile != fileName) {
      bad("it names the file \"" + record.imageFile + "\", the person picked \"" + fileName + "\"");
    } else if (const auto bytes = fileBytes_.find(picked);
               bytes != fileBytes_.end() && record.imageSha256 != sha256Hex(bytes->second)) {
      bad("its hash is not that of " + fileName);
    }
    const auto hex4 = [](std::uint16_t value) {
      char text[8];
      std::snprintf(text, sizeof text, "%04x", value);
      return std::string(text);
    };
    if (record.portPath != start.unitPort || record.vendor != hex4(start.unitVendor) ||
        record.product != hex4(start.unitProduct)) {
      bad("it names the unit " + record.vendor + ":" + record.product + " at " + record.portPath +
          ", the click was for " + hex4(start.unitVendor) + ":" + hex4(start.unitProduct) + " at " +
          start.unitPort);
    }
    const bool succeeded = record.outcome == "succeeded";
    if (succeeded != (owner.successes > 0)) {
      bad(succeeded ? "it says succeeded, and no success was shown"
                    : "it says " + record.outcome + ", and the click showed a success");
    }
    if (owner.confirmations > 0 && !owner.confirmed && record.outcome != "cancelled") {
      bad("it says " + record.outcome + " for a confirmation answered Cancel");
    }
  }

  static std::string sha256Hex(const std::vector<std::uint8_t>& bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finishHex();
  }

  const Schedule& schedule_;
  QueueDialogLoop loop_;
  test::SimUpdater u_;
  std::shared_ptr<sim::FaultPlan> plan_;
  std::vector<Unit> units_;
  std::vector<ClickRecord> clicks_;
  std::map<std::size_t, std::set<FileKind>> confirmedFor_;
  std::vector<std::string> between_;
  std::set<std::size_t> happened_;
  std::atomic<bool> keepsOld_{false};  ///< our unit keeps its old firmware (its version too)
  bool repliesSpoiled_ = false;  ///< one of our unit's replies was made late, stale or garbled ///<
                                 ///< the events of the file dialogs and confirmations met
  mutable std::recursive_mutex unitsMutex_;  // the units' list; happenings add to it anywhere
  std::mutex brokenMutex_;                   // the handlers may find something on a worker's thread
  std::atomic<int> current_{-1};             // the click under way; read by the workers' handlers
  std::atomic<bool> closing_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> askingToClose_{false};  // read by the boxes' handler on any thread
  std::atomic<bool> closeAsked_{false};
  bool closeAgain_ = false;
  std::atomic<bool> oursDisturbed_{false};  // our unit has left, come back or fallen silent
  std::atomic<MessageBoxAnswer> closeAnswer_{MessageBoxAnswer::Ok};
  std::thread::id dialogThread_ = std::this_thread::get_id();
  Findings findings_;
  // The windows' history watch and what the explorer knows of its attempts.
  std::string historyPath_;
  std::optional<history::AttemptWatch> watch_;
  std::size_t recordsSeen_ = 0;
  std::map<std::string, std::vector<std::uint8_t>> fileBytes_;  ///< the files the person may pick
  std::optional<std::size_t> owner_;         ///< the click that started a worker last
  std::optional<std::size_t> attemptStart_;  ///< the click the open attempt began with
  bool attemptOpen_ = false;
};

}  // namespace

std::string story(FileKind kind) {
  return name(kind);
}

std::string story(Moment moment) {
  return name(moment);
}

std::string story(const Event& event) {
  return name(event);
}

const std::vector<std::string>& modelNames() {
  return sim::emulatedModelNames();
}

std::string describe(const Schedule& schedule) {
  std::ostringstream out;
  out << "Our unit: " << modelNames()[schedule.ours % modelNames().size()] << ".\n";
  for (std::size_t c = 0; c < schedule.clicks.size(); ++c) {
    const Click& click = schedule.clicks[c];
    out << "Click " << c + 1 << ": the person picks " << name(click.file) << " and answers "
        << (click.confirm ? "OK" : "Cancel") << ".\n";
  }
  for (const Event& event : schedule.events) {
    out << "  " << name(event.moment) << " "
        << (event.moment == Moment::Report ? event.at : event.at + 1) << ": " << name(event)
        << ".\n";
  }
  return out.str();
}

Findings run(const Schedule& schedule) {
  return World(schedule).run();
}

}  // namespace vantix::explore
