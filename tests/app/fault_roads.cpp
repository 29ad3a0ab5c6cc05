// SPDX-License-Identifier: MIT
#include "app/fault_roads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "app/dialog_loop.h"
#include "families/registry.h"
#include "sim/fault_injection.h"
#include "support/sim_updater.h"

namespace vantix::faults {

const char* name(Stage stage) {
  switch (stage) {
    case Stage::FileDialog:
      return "file dialog open";
    case Stage::Confirmation:
      return "confirmation open";
    case Stage::Start:
      return "start";
    case Stage::MidTransfer:
      return "mid-transfer";
    case Stage::LastBlock:
      return "last block";
    case Stage::AfterSuccess:
      return "after success";
  }
  return "?";
}

const char* name(Fault fault) {
  switch (fault) {
    case Fault::UnrelatedArrives:
      return "another device arrives";
    case Fault::OtherFamilyArrivesFirst:
      return "a device of another family arrives at a lower port";
    case Fault::TwinArrivesFirst:
      return "another unit of our model arrives at a lower port";
    case Fault::LeavesForGood:
      return "our device leaves for good";
    case Fault::LeavesAndComesBack:
      return "our device leaves and comes back";
    case Fault::FallsSilent:
      return "our device falls silent";
  }
  return "?";
}

bool anotherArrives(Fault fault) {
  return fault == Fault::UnrelatedArrives || fault == Fault::OtherFamilyArrivesFirst ||
         fault == Fault::TwinArrivesFirst;
}

namespace {

using std::chrono::milliseconds;

constexpr const char* kImagePath = "/images/firmware.dat";
constexpr const char* kSuccess = "\n Firmware upgraded! \n";
/// No road takes this long on the virtual clock; one that does has stalled.
constexpr auto kVirtualLimit = std::chrono::minutes(30);

sim::DeviceFault deviceFault(Fault fault) {
  switch (fault) {
    case Fault::LeavesForGood:
      return sim::DeviceFault::LeavesForGood;
    case Fault::LeavesAndComesBack:
      return sim::DeviceFault::LeavesAndComesBack;
    case Fault::FallsSilent:
      return sim::DeviceFault::FallsSilent;
    case Fault::UnrelatedArrives:
    case Fault::OtherFamilyArrivesFirst:
    case Fault::TwinArrivesFirst:
      break;
  }
  return sim::DeviceFault::None;
}

/// A HID device of another maker that has nothing to do with the update (a mouse, say).
class UnrelatedDevice final : public sim::DeviceModel {
 public:
  void onOutputReport(std::span<const std::uint8_t>, sim::DeviceEndpoint&) override {}
};

/// How a road went.
struct Outcome {
  int fileDialogs = 0;
  int confirmations = 0;
  int successes = 0;
  std::vector<std::string> otherBoxes;  ///< captions and texts of every other box
  bool stalled = false;
  bool holdsImage = false;  ///< the device's memory equals the image at the end
  std::size_t reportsAtConfirmation = 0;
  std::size_t reportsAtSuccess = 0;
  std::size_t reports = 0;
  std::size_t transferStarts = 0;  ///< transfers the device was told to begin
  // A served device that arrived: whether its memory is as it was, and the transfers it was
  // told to begin.
  bool otherUnchanged = true;
  std::size_t otherTransferStarts = 0;
  // The other device: whether the dialog took its notice while the worker still ran
  // (nothing: it never arrived, or arrived on the dialog thread, between two workers).
  int successesBeforeArrival = 0;
  std::optional<bool> arrivalSeenDuringRun;
  // The end state.
  std::uint32_t idleFlag = 0;
  std::uint32_t transferPending = 0;
  std::uint32_t imageOpen = 0;
  bool buttonEnabled = false;
  bool devicePresent = false;
  bool workerRunning = false;
  UpdateOutcome result;  ///< what the last run said of its end
  // The user then closes the window, answering OK to any question.
  bool closes = false;
  int closeQuestions = 0;

  std::string describe() const {
    std::ostringstream out;
    out << "dialogs " << fileDialogs << ", confirmations " << confirmations << ", successes "
        << successes << ", starts " << transferStarts << ", stalled " << stalled << ", holds image "
        << holdsImage << ", idleFlag " << idleFlag << ", pending " << transferPending
        << ", image open " << imageOpen << ", button " << buttonEnabled << ", device "
        << devicePresent << ", reports " << reports << ", outcome " << outcomeKindName(result.kind)
        << "/" << failureReasonName(result.reason) << ", closes " << closes << " after "
        << closeQuestions << " questions; other boxes:";
    for (const std::string& box : otherBoxes) {
      out << " [" << box << "]";
    }
    return out.str();
  }
};

/// A look at the update's unit as the device takes one report of a run.
struct Look {
  std::size_t atReport = 0;
  std::function<void(const UnitFacts&)> seen;
};

/// One road on a fresh emulated machine, with one fault struck at one moment.
/// The fault strikes from the device at report `atReport`, or from outside at `stage` when that
/// is a moment the user sees (a dialog, the success message).
Outcome runRoad(const Road& road, Fault fault, std::optional<Stage> stage,
                std::optional<std::size_t> atReport, const std::optional<Look>& look = {}) {
  QueueDialogLoop loop;
  test::SimUpdater u;
  u.dlg.setDialogLoop(&loop);
  const sim::SampleImage& image = road.image;
  const sim::EmulatedDevice device = road.device();
  const bool fromDevice = atReport.has_value() && !anotherArrives(fault);
  auto plan = std::make_shared<sim::FaultPlan>(
      fromDevice ? deviceFault(fault) : sim::DeviceFault::None, atReport);
  auto faulty =
      std::make_shared<sim::FaultyModel>(device.model, plan, device.vendorId, device.productId);
  u.bus().plug(device.vendorId, device.productId, faulty);
  u.files().add(kImagePath, image.file);

  // The served device that arrives, if one does, and what it holds before.
  std::optional<sim::EmulatedDevice> other;
  if (fault == Fault::OtherFamilyArrivesFirst) {
    other = road.otherFamily();
  } else if (fault == Fault::TwinArrivesFirst) {
    other = road.device();
  }
  const std::vector<std::uint8_t> otherBefore =
      other ? other->received() : std::vector<std::uint8_t>{};

  Outcome outcome;
  std::string unrelatedPath;
  const std::thread::id dialogThread = std::this_thread::get_id();
  // Another device is plugged in. Struck on the worker's thread, the worker goes on only once
  // the dialog has taken the arrival's notices, so the arrival surely lands during the run.
  // (The bound only ends the wait of a dialog that wrongly waits for the worker's device.)
  const auto plugUnrelated = [&] {
    outcome.successesBeforeArrival = outcome.successes;
    unrelatedPath = other ? u.bus().plugListedFirst(other->vendorId, other->productId, other->model)
                          : u.bus().plug(0x1234, 0x0001, std::make_shared<UnrelatedDevice>());
    if (std::this_thread::get_id() == dialogThread) {
      return;
    }
    auto seen = std::make_shared<std::promise<void>>();
    std::future<void> done = seen->get_future();
    loop.post([&, seen] {
      outcome.arrivalSeenDuringRun = u.dlg.workerRunning();
      seen->set_value();
    });
    done.wait_for(std::chrono::seconds(5));
  };
  const auto strike = [&] {
    switch (fault) {
      case Fault::UnrelatedArrives:
      case Fault::OtherFamilyArrivesFirst:
      case Fault::TwinArrivesFirst:
        plugUnrelated();
        break;
      case Fault::LeavesForGood:
        u.bus().unplug(u.dlg.link.devicePath());
        break;
      case Fault::LeavesAndComesBack:
        u.bus().replug(u.dlg.link.devicePath());
        break;
      case Fault::FallsSilent:
        plan->silence();
        break;
    }
  };
  // An unrelated device plugged in at a report is plugged as the device takes that report.
  if (anotherArrives(fault) && atReport) {
    plan->onReport(*atReport, plugUnrelated);
  }
  if (look) {
    plan->onReport(look->atReport, [&] { look->seen(factsOf(u.state)); });
  }

  u.ui().setFileDialogHandler([&](const FileDialogRequest&) -> std::optional<std::string> {
    if (++outcome.fileDialogs == 1 && stage == Stage::FileDialog) {
      strike();
    }
    return kImagePath;
  });
  u.ui().setMessageBoxHandler([&](const test::MessageBoxRecord& box) {
    if (box.buttons == MessageBoxButtons::OkCancel) {
      outcome.reportsAtConfirmation = plan->reports();
      if (++outcome.confirmations == 1 && stage == Stage::Confirmation) {
        strike();
      }
    } else if (box.text == kSuccess) {
      if (++outcome.successes == 1 && stage == Stage::AfterSuccess) {
        strike();
      }
    } else {
      outcome.otherBoxes.push_back(box.caption + "|" + box.text);
    }
    return MessageBoxAnswer::Ok;
  });
  // The device's part of a success ends where the worker's success is held for its check.
  u.debug().setWatcher([&](std::string_view line) {
    if (line == kSuccessHeldLine) {
      outcome.reportsAtSuccess = plan->reports();
    }
  });
  u.dlg.beginDialog();
  loop.runPending();
  u.dlg.onUpdateClicked();

  const auto settled = [&] {
    return !u.dlg.workerRunning() && u.dlg.workerEnds() == u.dlg.workerStarts();
  };
  const auto realDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!settled()) {
    loop.runUntil(settled, milliseconds(2));
    if (u.clock().now() > kVirtualLimit || std::chrono::steady_clock::now() > realDeadline) {
      outcome.stalled = true;
      u.dlg.dialogEnded();  // the stop request, and the link closed
      loop.runUntil(settled, std::chrono::seconds(5));
      break;
    }
  }
  loop.runPending();

  outcome.reports = plan->reports();
  outcome.transferStarts = device.transferStarts();
  outcome.holdsImage =
      device.received().size() >= image.onDevice.size() &&
      std::equal(image.onDevice.begin(), image.onDevice.end(), device.received().begin());
  if (other) {
    outcome.otherUnchanged = other->received() == otherBefore;
    outcome.otherTransferStarts = other->transferStarts();
  }
  outcome.idleFlag = u.state.idleFlag;
  outcome.transferPending = u.state.transferPending;
  outcome.imageOpen = u.state.imageOpen;
  outcome.buttonEnabled = u.ui().enabled(ControlId::UpdateButton);
  outcome.workerRunning = u.dlg.workerRunning();
  outcome.result = u.dlg.outcome();
  outcome.devicePresent = false;
  for (const std::string& path : u.bus().paths()) {
    outcome.devicePresent = outcome.devicePresent || path != unrelatedPath;
  }

  u.ui().setMessageBoxHandler([&](const test::MessageBoxRecord& box) {
    outcome.closeQuestions += box.closedByItself ? 0 : 1;
    return MessageBoxAnswer::Ok;
  });
  outcome.closes = u.dlg.mayClose();
  return outcome;
}

const std::vector<Stage>& allStages() {
  static const std::vector<Stage> stages{Stage::FileDialog, Stage::Confirmation,
                                         Stage::Start,      Stage::MidTransfer,
                                         Stage::LastBlock,  Stage::AfterSuccess};
  return stages;
}

/// The moment a device-side stage stands for, as the report the fault strikes at, measured on
/// a clean run of the same road.
std::optional<std::size_t> reportOf(Stage stage, const Outcome& clean) {
  switch (stage) {
    case Stage::Start:
      return clean.reportsAtConfirmation;
    case Stage::MidTransfer:
      return clean.reportsAtConfirmation +
             (clean.reportsAtSuccess - clean.reportsAtConfirmation) / 2;
    case Stage::LastBlock:
      return clean.reportsAtSuccess - 1;
    default:
      return std::nullopt;
  }
}

}  // namespace

bool resumesMidTransfer(const std::function<sim::EmulatedDevice()>& device,
                        const sim::SampleImage& image) {
  const Road road{"", device, image, false, device};
  const Outcome clean = runRoad(road, Fault::UnrelatedArrives, std::nullopt, std::nullopt);
  bool resumes = false;
  const auto seen = [&resumes](const UnitFacts& unit) {
    const ProtocolFamily& family = familyOf(unit);
    resumes = family.worker() != nullptr && family.resumesOnReturn(unit);
  };
  runRoad(road, Fault::UnrelatedArrives, std::nullopt, std::nullopt,
          Look{*reportOf(Stage::MidTransfer, clean), seen});
  return resumes;
}

void checkEveryFault(const Road& road, const ExpectedEnd& expectedEnd) {
  const Outcome clean = runRoad(road, Fault::UnrelatedArrives, std::nullopt, std::nullopt);
  ASSERT_EQ(clean.successes, 1) << "the clean road: " << clean.describe();
  ASSERT_TRUE(clean.holdsImage);
  ASSERT_EQ(clean.confirmations, 1);
  ASSERT_GT(clean.reportsAtSuccess, clean.reportsAtConfirmation + 2);

  for (const Fault fault :
       {Fault::UnrelatedArrives, Fault::OtherFamilyArrivesFirst, Fault::TwinArrivesFirst,
        Fault::LeavesForGood, Fault::LeavesAndComesBack, Fault::FallsSilent}) {
    for (const Stage stage : allStages()) {
      const std::optional<std::size_t> atReport = reportOf(stage, clean);
      SCOPED_TRACE(std::string(name(fault)) + " at " + name(stage));
      const Outcome o =
          runRoad(road, fault, atReport ? std::nullopt : std::optional(stage), atReport);
      SCOPED_TRACE(o.describe());

      // It ends: no worker left, nothing stalled.
      EXPECT_FALSE(o.stalled) << "the run did not end within its bound";
      EXPECT_FALSE(o.workerRunning);
      // Asked once.
      EXPECT_LE(o.fileDialogs, 1);
      EXPECT_LE(o.confirmations, 1);
      EXPECT_LE(o.successes, 1);
      // Never flashed twice unasked: the device was told to begin one transfer per
      // confirmation, and one more only where its return took an interrupted one up again.
      const bool resumed =
          fault == Fault::LeavesAndComesBack && road.resumes && stage == Stage::MidTransfer;
      EXPECT_LE(o.transferStarts, o.confirmations + (resumed ? 1u : 0u));
      // The oracle: a success message means the device holds the image.
      if (o.successes > 0) {
        EXPECT_TRUE(o.holdsImage) << "success claimed over a device without the image";
      }
      // Only a transfer waiting for its device keeps the update marked as running.
      if (o.idleFlag == 0) {
        EXPECT_TRUE(o.transferPending == 1 || o.imageOpen == 1)
            << "marked as running with nothing to wait for";
      }
      // The button is offered only for a device that is there, with no transfer pending.
      if (o.buttonEnabled) {
        EXPECT_TRUE(o.devicePresent);
        EXPECT_EQ(o.transferPending, 0u);
      }
      // A road that cannot have finished says so, or waits for its device: silently only
      // while the device is away, since a connected one that stays silent needs the user.
      if (o.successes == 0) {
        EXPECT_TRUE(!o.otherBoxes.empty() || (o.idleFlag == 0 && !o.devicePresent))
            << "the update ended without a word";
      }
      // The window closes: at once when nothing runs or waits, after the user's word when an
      // update waits for its device.
      EXPECT_TRUE(o.closes) << "the window cannot be closed";
      EXPECT_EQ(o.closeQuestions, o.idleFlag == 0 ? 1 : 0);
      // The outcome the front ends read tells the same: success exactly when the message
      // said so, and waiting only while a transfer waits for its device.
      EXPECT_EQ(o.result.kind == OutcomeKind::Succeeded, o.successes == 1);
      EXPECT_NE(o.result.kind, OutcomeKind::None);
      EXPECT_NE(o.result.kind, OutcomeKind::Cancelled) << "nobody cancelled";
      if (o.result.kind == OutcomeKind::AwaitingDevice) {
        EXPECT_TRUE(o.transferPending == 1 || o.imageOpen == 1);
      }

      const UpdateOutcome expected = expectedEnd(fault, stage);
      EXPECT_EQ(o.result, expected) << "expected " << outcomeKindName(expected.kind) << "/"
                                    << failureReasonName(expected.reason);

      const bool strikesBeforeSuccess = stage != Stage::AfterSuccess;
      switch (fault) {
        case Fault::UnrelatedArrives:
        case Fault::OtherFamilyArrivesFirst:
        case Fault::TwinArrivesFirst:
          // The other device arrived, and the dialog took its notice while the run went on:
          // before the success, unless it was struck after it.
          EXPECT_TRUE(o.arrivalSeenDuringRun.value_or(false)) << "arrived outside the run";
          EXPECT_EQ(o.successesBeforeArrival, strikesBeforeSuccess ? 0 : 1);
          // Another device changes nothing about the update.
          EXPECT_EQ(o.successes, 1);
          EXPECT_TRUE(o.holdsImage);
          EXPECT_EQ(o.fileDialogs, 1);
          EXPECT_EQ(o.confirmations, 1);
          EXPECT_TRUE(o.otherBoxes.empty());
          // A served device listed before ours is never written: the update stays with the
          // unit the person confirmed.
          EXPECT_TRUE(o.otherUnchanged) << "the other device was written";
          EXPECT_EQ(o.otherTransferStarts, 0u);
          break;
        case Fault::LeavesForGood:
        case Fault::FallsSilent:
          // Before the last report it cannot have ended well. (The last report before the
          // success may follow the data: the packet protocol's finish command is not
          // answered, and the device holds the image by then.)
          if (strikesBeforeSuccess && stage != Stage::LastBlock) {
            EXPECT_EQ(o.successes, 0);
          }
          if (!strikesBeforeSuccess) {
            EXPECT_EQ(o.successes, 1);
          }
          break;
        case Fault::LeavesAndComesBack:
          if (!strikesBeforeSuccess) {
            EXPECT_EQ(o.successes, 1);
          }
          // The jl procedure and the boot path take up an interrupted transfer again when
          // their device comes back, and finish it without asking a second time.
          if (road.resumes && stage == Stage::MidTransfer) {
            EXPECT_EQ(o.successes, 1);
            EXPECT_TRUE(o.holdsImage);
          }
          break;
      }
      if (fault == Fault::LeavesForGood) {
        EXPECT_FALSE(o.buttonEnabled) << "no device, no button";
      }
    }
  }
}

// Whatever the worker's last good reply was, it is never taken for the answer that proves the
// image is there.
void checkSilenceSweep(const Road& road) {
  const Outcome clean = runRoad(road, Fault::UnrelatedArrives, std::nullopt, std::nullopt);
  ASSERT_EQ(clean.successes, 1);
  const std::size_t first = clean.reportsAtConfirmation;
  const std::size_t last = clean.reportsAtSuccess;
  const std::size_t middle = first + (last - first) / 2;
  for (std::size_t report = first; report < last; ++report) {
    const bool near = (report >= middle && report < middle + 12) || report + 12 >= last;
    if (!near && (report - first) % 10 != 0) {
      continue;
    }
    SCOPED_TRACE("silent from report " + std::to_string(report));
    const Outcome o = runRoad(road, Fault::FallsSilent, std::nullopt, report);
    SCOPED_TRACE(o.describe());
    EXPECT_FALSE(o.stalled);
    if (o.successes > 0) {
      EXPECT_TRUE(o.holdsImage) << "success claimed over a device without the image";
    }
  }
}

}  // namespace vantix::faults
