// SPDX-License-Identifier: MIT
// Start-up, the probe's families, device changes, the close check and the one-worker rule, on
// scripted devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/probe.h"
#include "app/update_app.h"
#include "common/bytes.h"
#include "common/format.h"
#include "controller_fixture.h"
#include "device/device_table.h"
#include "jl/jl_update.h"
#include "packet/packet_update.h"
#include "receiver/receiver_start.h"
#include "rom/rom_commands.h"
#include "rom/rom_update.h"
#include "session/texts.h"
#include "sim/scripted_model.h"
#include "support/virtual_clock.h"

namespace vantix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

bool isRomIdentify(std::span<const std::uint8_t> report) {
  return report.size() == 65 && report[0] == 0 && readLe32(report, 1) == RomIdentify;
}

/// A ROM-family device answering RomIdentify with `replyBytes4to7` after `silentReads` misses.
std::shared_ptr<sim::ScriptedModel> romDevice(Bytes replyBytes4to7) {
  return std::make_shared<sim::ScriptedModel>(
      [reply = std::move(replyBytes4to7)](std::span<const std::uint8_t> report,
                                          sim::DeviceEndpoint& ep) {
        if (isRomIdentify(report)) {
          Bytes payload(64, 0);
          std::copy(reply.begin(), reply.end(), payload.begin() + 4);
          ep.sendInput(payload);
        }
      });
}

/// A receiver: answers the status query with `status` and the version query with `version`.
std::shared_ptr<sim::ScriptedModel> receiver(std::uint16_t status, Bytes versionBytes1to3) {
  return std::make_shared<sim::ScriptedModel>(
      [=](std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) {
        if (report[0] != 0x81) {
          return;
        }
        Bytes payload(64, 0);
        if (readLe32(Bytes{0x00, report[1], report[2], report[3]}, 0) >> 8 == 0x000431) {
          writeLe16(payload, 21, status);
          ep.sendInput(payload);
        } else if (report[1] == 0x05 && report[3] == 0x21) {
          std::copy(versionBytes1to3.begin(), versionBytes1to3.end(), payload.begin() + 1);
          ep.sendInput(payload);
        }
      });
}

using ControllerTest = testing::ControllerFixture;

TEST_F(ControllerTest, StartUpWithoutDeviceDisablesTheButtonAndShowsTheInstructions) {
  EXPECT_EQ(u.dlg.beginDialog(), 1);
  EXPECT_FALSE(buttonEnabled());
  EXPECT_EQ(u.ui().controlText(ControlId::UpdateButton), "USB Update");
  EXPECT_EQ(u.ui().controlText(ControlId::Instructions),
            "1. Plug the receiver in.\r\n\r\n2. Click the USB update button, then choose the file "
            "to upgrade.");
  EXPECT_EQ(u.ui().controlText(ControlId::ReceiverNotice),
            "For the receiver of the Corvale 2.4g Controller only.");
  EXPECT_FALSE(u.ui().visible(ControlId::DoneLabel));
  EXPECT_EQ(u.ui().controlText(ControlId::DoneLabel), "Firmware upgraded!");
  EXPECT_EQ(u.ui().windowTitle(), "Vantix Update v2.12");
  EXPECT_EQ(u.ui().progress(), 0);
  EXPECT_EQ(u.state.idleFlag, 1u);
  EXPECT_EQ(u.state.transferStage, 3u);
  EXPECT_EQ(u.state.deviceVersion, kVersionUnknown);
  EXPECT_TRUE(u.dlg.link.notifyRegistered());
}

TEST_F(ControllerTest, StartUpInChineseKeepsTheReceiverNotice) {
  u.machine.language.set(UiLanguageId::ChinesePrc);
  u.dlg.beginDialog();
  EXPECT_EQ(u.ui().controlText(ControlId::ReceiverNotice), "仅支持星枢 PC 版接收器");
  EXPECT_EQ(u.ui().controlText(ControlId::UpdateButton), "USB 升级");
  EXPECT_EQ(u.ui().controlText(ControlId::DoneLabel), "升级成功。");
}

TEST_F(ControllerTest, RomIdentifyGivesVariantAndVersionBigEndian) {
  u.bus().plug(MakerVendorId, 0x3209, romDevice({0x01, 0x02, 0x03, 0x04}));
  u.ui().enableControl(ControlId::UpdateButton, false);
  u.dlg.beginDialog();
  EXPECT_EQ(u.state.deviceVariant, 0x0102u);
  EXPECT_EQ(u.state.deviceVersion, 0x0304u);
  EXPECT_TRUE(buttonEnabled());
  EXPECT_EQ(u.ui().waitCursorDepth(), 1) << "the probe leaves the wait cursor for the worker";
  const auto reports = u.bus().hostReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(isRomIdentify(reports[0]));
}

TEST_F(ControllerTest, ProbeReadLoopPollsAfterAnEmptyReadAndStopsOnSilence) {
  // The reply comes after the first read has timed out: one debug line, one poll frame.
  auto late = std::make_shared<sim::ScriptedModel>(
      [](std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) {
        if (isRomIdentify(report)) {
          Bytes payload(64, 0);
          payload[7] = 0x10;
          payload[6] = 0x01;
          ep.sendInput(payload, 0, 300ms);
        }
      });
  u.bus().plug(MakerVendorId, 0x3209, late);
  u.dlg.beginDialog();
  EXPECT_EQ(u.state.deviceVersion, 0x0110u);
  EXPECT_EQ(u.debug().count("recv() failed with error code 0x102\n"), 1);
  const auto reports = u.bus().hostReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(Bytes(reports[1].begin(), reports[1].begin() + 7),
            (Bytes{0x00, 0x05, 0x00, 0x1D, 0x01, 0x00, 0x00}));

  // A device that never answers: the loop gives up; the version stays unknown and the button
  // keeps the state the template gave it.
  ControllerFixture::TearDown();
  test::SimUpdater silent;
  silent.bus().plug(MakerVendorId, 0x3209, std::make_shared<sim::ScriptedModel>());
  silent.dlg.beginDialog();
  EXPECT_EQ(silent.state.deviceVersion, kVersionUnknown);
  EXPECT_TRUE(silent.ui().enabled(ControlId::UpdateButton));
  EXPECT_EQ(silent.debug().count("recv() failed with error code 0x102\n"), 50);
  EXPECT_TRUE(silent.debug().contains("device did not answer after 50 reads\n"));
}

TEST_F(ControllerTest, VersionFFFFIsStoredAsZero) {
  u.bus().plug(MakerVendorId, 0x3209, romDevice({0x00, 0x00, 0xFF, 0xFF}));
  u.dlg.beginDialog();
  EXPECT_EQ(u.state.deviceVersion, 0u);
  EXPECT_TRUE(buttonEnabled());
}

TEST_F(ControllerTest, ReadyReceiverIsAskedForItsVersionAndGetsTheButton) {
  u.bus().plug(MakerVendorId, 0x3109, receiver(0x3013, {0x34, 0x01, 0x02}));
  u.ui().enableControl(ControlId::UpdateButton, false);
  u.dlg.beginDialog();
  EXPECT_EQ(u.state.deviceVersion, 0x0134u);
  EXPECT_EQ(u.state.gamepadType, 2u);
  EXPECT_EQ(u.state.targetKind, 1u);
  EXPECT_TRUE(buttonEnabled());
  const auto reports = u.bus().hostReports();
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(Bytes(reports[0].begin(), reports[0].begin() + 5),
            (Bytes{0x81, 0x31, 0x04, 0x00, 0x01}));
  EXPECT_EQ(reports[0].size(), 64u);
  EXPECT_EQ(Bytes(reports[1].begin(), reports[1].begin() + 5),
            (Bytes{0x81, 0x05, 0x00, 0x21, 0x01}));
}

TEST_F(ControllerTest, ReceiverProbeRules) {
  // A version reply of 0xFFFF is stored as 0.
  {
    test::SimUpdater fresh;
    fresh.bus().plug(MakerVendorId, 0x3109, receiver(0x3013, {0xFF, 0xFF, 0x02}));
    fresh.dlg.beginDialog();
    EXPECT_EQ(fresh.state.deviceVersion, 0u);
  }
  // Exactly ten reads follow the status query, whatever they bring: of twelve replies that
  // say "not ready", ten are read and each turns the button off.
  {
    test::SimUpdater fresh;
    fresh.bus().plug(MakerVendorId, 0x3109,
                     std::make_shared<sim::ScriptedModel>(
                         [](std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) {
                           if (report[0] == 0x81 && report[1] == 0x31) {
                             Bytes payload(64, 0);
                             writeLe16(payload, 21, 0x3012);
                             for (int i = 0; i < 12; ++i) {
                               ep.sendInput(payload);
                             }
                           }
                         }));
    fresh.dlg.beginDialog();
    const auto events = fresh.ui().events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "enable button 0"), 10);
  }
}

TEST_F(ControllerTest, ProbeAndHandOverStopWhenTheLinkCannotBeOpened) {
  // Found by discovery, but its link cannot be opened: nothing is sent.
  u.bus().plug(MakerVendorId, 0x3209, romDevice({1, 0x84, 1, 0x10}));
  u.bus().refuseOpens(MakerVendorId, 0x3209, HidAccess::Read);
  u.dlg.beginDialog();
  EXPECT_TRUE(u.bus().hostReports().empty());
  EXPECT_EQ(u.state.deviceVersion, kVersionUnknown);

  // The boot loader of a hand-over is found but cannot be opened: the search ends there.
  test::SimUpdater fresh;
  auto loader = romDevice({0x01, 0x84, 0x01, 0x10});
  int stringRequests = 0;
  fresh.bus().plug(MakerVendorId, 0x2007,
                   std::make_shared<sim::ScriptedModel>(
                       nullptr, [&](std::uint8_t, std::size_t, sim::DeviceEndpoint& ep) {
                         if (++stringRequests == 5) {
                           ep.reenumerate(BootLoaderVendorId, 0x5750, loader);
                         }
                         return true;
                       }));
  fresh.bus().refuseOpens(BootLoaderVendorId, 0x5750, HidAccess::Read);
  fresh.dlg.beginDialog();
  EXPECT_EQ(fresh.machine.virtualClock.sleeps().size(), 1u) << "one search found it";
  EXPECT_TRUE(fresh.bus().hostReports().empty()) << "no RomIdentify";
  EXPECT_EQ(fresh.state.deviceVersion, kVersionUnknown);
}

TEST_F(ControllerTest, ReceiverWithAnotherStatusKeepsTheButtonDisabled) {
  u.bus().plug(MakerVendorId, 0x3109, receiver(0x3012, {0x34, 0x01, 0x02}));
  u.dlg.beginDialog();
  EXPECT_FALSE(buttonEnabled());
  EXPECT_EQ(u.state.deviceVersion, kVersionUnknown);
}

TEST_F(ControllerTest, ProbeDoesNothingWhileATransferIsPending) {
  u.bus().plug(MakerVendorId, 0x3209, romDevice({1, 2, 3, 4}));
  ASSERT_EQ(u.dlg.link.findDevice(), 1);
  u.state.transferPending = 1;
  u.state.deviceVersion = 0x0110;
  probeDevice(u.dlg);
  EXPECT_TRUE(u.bus().hostReports().empty());
  EXPECT_EQ(u.state.deviceVersion, 0x0110u);
}

TEST_F(ControllerTest, Product320AKeepsItsVersionAndGetsRomIdentify) {
  u.bus().plug(MakerVendorId, 0x320A,
               std::make_shared<sim::ScriptedModel>(
                   [](std::span<const std::uint8_t>, sim::DeviceEndpoint&) {}));
  ASSERT_EQ(u.dlg.link.findDevice(), 1);
  u.state.deviceVersion = 0x0110;
  probeDevice(u.dlg);
  EXPECT_EQ(u.state.deviceVersion, 0x0110u) << "not reset for 320A";
  const auto reports = u.bus().hostReports();
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(isRomIdentify(reports[0]));
}

TEST_F(ControllerTest, HandOverFindsTheBootLoaderAndIdentifiesIt) {
  int stringRequests = 0;
  auto loader = romDevice({0x01, 0x84, 0x01, 0x10});
  auto knock = std::make_shared<sim::ScriptedModel>(
      nullptr, [&](std::uint8_t index, std::size_t, sim::DeviceEndpoint& ep) {
        EXPECT_EQ(index, 254);
        if (++stringRequests == 5) {
          ep.reenumerate(BootLoaderVendorId, 0x5750, loader);
        }
        return true;
      });
  u.bus().plug(MakerVendorId, 0x2007, knock);
  u.dlg.beginDialog();
  EXPECT_EQ(stringRequests, 5);
  EXPECT_EQ(u.state.deviceVersion, 0x0110u);
  EXPECT_EQ(u.state.deviceVariant, 0x0184u);
  EXPECT_EQ(u.machine.virtualClock.sleeps().at(0), 100ms);
  EXPECT_TRUE(buttonEnabled());
}

// The boot loader speaks the packet protocol too: a frame of its own that comes ahead of the
// identify reply (its identity, unasked) is no reply, and tells no version. Taken for one, it
// made the version up (0.00), and an older image passed --yes as newer.
TEST(HandOverProbeTest, PacketFramesAheadOfTheIdentifyReplyAreReadPast) {
  const struct {
    const char* name;
    Bytes frame;  // as the device sends it: the frame's length, then the frame
  } cases[] = {
      {"its identity",
       [] {
         Bytes frame(45, 0);
         frame[0] = 44;
         frame[2] = 0x19;
         frame[3] = 40;
         return frame;
       }()},
      {"a version answer", {11, 0x00, 0x16, 7, 0x00, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"the frame of nothing to say", {4, 0x00, 0x04, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimUpdater u;
    auto loader = std::make_shared<sim::ScriptedModel>(
        [frame = c.frame](std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) {
          if (isRomIdentify(report)) {
            ep.sendInput(frame);
            Bytes reply(64, 0);
            writeLe32(reply, 0, RomIdentify);
            reply[4] = 0x01;
            reply[5] = 0x84;
            reply[6] = 0x01;
            reply[7] = 0x10;
            ep.sendInput(reply);
          }
        });
    int stringRequests = 0;
    auto knock = std::make_shared<sim::ScriptedModel>(
        nullptr, [&](std::uint8_t, std::size_t, sim::DeviceEndpoint& ep) {
          if (++stringRequests == 5) {
            ep.reenumerate(BootLoaderVendorId, 0x5750, loader);
          }
          return true;
        });
    u.bus().plug(MakerVendorId, 0x2007, knock);
    u.dlg.beginDialog();
    EXPECT_EQ(u.state.deviceVersion, 0x0110u);
    EXPECT_EQ(u.state.deviceVariant, 0x0184u);
  }
}

TEST_F(ControllerTest, HandOverThatFailsShowsTheErrorAndLeavesTheVersionUnknown) {
  auto refuses = std::make_shared<sim::ScriptedModel>(
      nullptr, [](std::uint8_t, std::size_t, sim::DeviceEndpoint&) { return false; });
  u.bus().plug(MakerVendorId, 0x2007, refuses);
  u.dlg.beginDialog();
  const auto boxes = u.ui().messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Firmware update fail!");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(u.state.deviceVersion, kVersionUnknown);

  // A device that never comes back: a hundred searches 100 ms apart, then it is named with
  // what to do.
  test::SimUpdater gone;
  gone.bus().plug(
      MakerVendorId, 0x2007,
      std::make_shared<sim::ScriptedModel>(
          nullptr, [](std::uint8_t, std::size_t, sim::DeviceEndpoint&) { return true; }));
  gone.dlg.beginDialog();
  EXPECT_EQ(gone.machine.virtualClock.sleeps().size(), 100u);
  ASSERT_EQ(gone.ui().messageBoxes().size(), 1u);
  EXPECT_EQ(gone.ui().messageBoxes()[0].text,
            formatText("The controller %04x:2007 did not restart in its boot loader. Unplug it "
                       "and plug it in again, then try again.",
                       MakerVendorId));
}

TEST_F(ControllerTest, WorkerChoiceFollowsTheFamilyFlags) {
  const struct {
    std::uint16_t product;
    WorkerRoutine routine;
  } cases[] = {{0x3208, runJlUpdate},      {0x3209, runRomUpdate},    {0x320A, runRomUpdate},
               {0x3109, runReceiverStart}, {0x5750, runPacketUpdate}, {0x2007, runPacketUpdate}};
  for (const auto& c : cases) {
    test::SimUpdater fresh;
    fresh.bus().plug(MakerVendorId, c.product, std::make_shared<sim::ScriptedModel>());
    ASSERT_EQ(fresh.dlg.link.findDevice(), 1);
    EXPECT_EQ(fresh.dlg.chooseWorker(), c.routine) << std::hex << c.product;
  }
}

TEST_F(ControllerTest, DeviceChangesKeepTheButtonInStep) {
  const std::string rom = u.bus().plug(MakerVendorId, 0x3209, romDevice({1, 0x84, 1, 0x10}));
  u.dlg.beginDialog();
  loop.runPending();
  ASSERT_TRUE(buttonEnabled());

  // Another HID device comes and goes: the button keeps its state.
  const std::string mouse = u.bus().plug(0x046D, 0xC52B, std::make_shared<sim::ScriptedModel>());
  u.bus().unplug(mouse);
  loop.runPending();
  EXPECT_TRUE(buttonEnabled());

  // Ours goes: disabled, title reset, the title written as a diagnostic line.
  u.bus().unplug(rom);
  loop.runPending();
  EXPECT_FALSE(buttonEnabled());
  EXPECT_TRUE(u.debug().contains("Vantix Update v2.12\n")) << "one line, ended";

  // A device-tree notice while the version is unknown does not enable the button.
  u.bus().plug(MakerVendorId, 0x3209, std::make_shared<sim::ScriptedModel>());
  loop.runPending();
  EXPECT_EQ(u.state.deviceVersion, kVersionUnknown);
  EXPECT_FALSE(buttonEnabled());
}

std::atomic<bool> releaseWorker{false};
std::atomic<int> workerStarts{0};

int blockingWorker(UpdateSession& dlg) {
  ++workerStarts;
  while (!releaseWorker && !dlg.stopRequested()) {
    dlg.clock().sleepFor(10ms);
  }
  return 0;
}

TEST_F(ControllerTest, CloseCheckAsksOnlyWhileAnUpdateRunsAndASecondStartStartsNothing) {
  u.bus().plug(MakerVendorId, 0x3209, romDevice({1, 0x84, 1, 0x10}));
  u.dlg.beginDialog();
  EXPECT_TRUE(u.dlg.mayClose()) << "idle: ends at once";
  EXPECT_TRUE(u.ui().messageBoxes().empty());

  releaseWorker = false;
  workerStarts = 0;
  u.dlg.startWorker(blockingWorker);
  EXPECT_EQ(u.state.idleFlag, 0u);
  EXPECT_FALSE(buttonEnabled());
  u.dlg.startWorker(blockingWorker);  // a second start while the first runs
  ASSERT_TRUE(u.clock().waitFor([] { return workerStarts > 0; }, 1000ms));

  // Another device comes and goes while the worker runs: the device-tree notices leave the
  // button to the worker (a click could not start anything now).
  const std::string mouse = u.bus().plug(0x1234, 0x0001, std::make_shared<sim::ScriptedModel>());
  u.bus().unplug(mouse);
  loop.runPending();
  EXPECT_FALSE(buttonEnabled());

  u.ui().queueAnswer(MessageBoxAnswer::Cancel);
  EXPECT_FALSE(u.dlg.mayClose());
  EXPECT_EQ(u.state.idleFlag, 0u);
  const auto question = u.ui().messageBoxes().back();
  EXPECT_EQ(question.text, "\n   The new firmware is updating,and it is turned off   \n");
  EXPECT_EQ(question.caption, "warning");
  EXPECT_EQ(question.buttons, MessageBoxButtons::OkCancel);
  EXPECT_TRUE(question.cancelIsDefault) << "Enter or Esc never stops a flash";

  EXPECT_TRUE(u.dlg.mayClose());  // OK: the stop request, and the worker obeys it
  EXPECT_EQ(u.state.idleFlag, 1u);
  settle();
  EXPECT_EQ(workerStarts, 1);
  // The worker said nothing of its end: the dialog tells the run was stopped by the user.
  EXPECT_EQ(u.dlg.outcome(), UpdateOutcome::failed(FailureReason::Stopped));
}

/// A worker that never looks at the stop request: it runs until the test lets it end.
std::atomic<bool> stubbornMayEnd{false};
int stubbornWorker(UpdateSession& dlg) {
  while (!stubbornMayEnd) {
    dlg.clock().sleepFor(10ms);
  }
  return 0;
}

TEST_F(ControllerTest, CloseCheckWaitsASecondAtMostAndItsQuestionGoesWhenTheUpdateEnds) {
  u.bus().plug(MakerVendorId, 0x3209, romDevice({1, 0x84, 1, 0x10}));
  u.dlg.beginDialog();

  // OK to a worker that ignores the stop request: the dialog ends after waiting 1000 ms.
  stubbornMayEnd = false;
  u.dlg.startWorker(stubbornWorker);
  const auto before = u.clock().now();
  EXPECT_TRUE(u.dlg.mayClose());
  EXPECT_EQ(u.clock().waitBounds().back(), 1000ms) << "the close check's wait";
  EXPECT_GE(u.clock().now() - before, 1000ms);
  EXPECT_TRUE(u.dlg.workerRunning());
  stubbornMayEnd = true;
  settle();

  // The update ends while the question is open: the question closes by itself, as Cancel,
  // and the window stays for the update's own last message.
  releaseWorker = false;
  u.dlg.startWorker(blockingWorker);
  u.ui().setMessageBoxHandler([&](const test::MessageBoxRecord&) {
    releaseWorker = true;
    u.dlg.waitForWorker(1000ms);
    return MessageBoxAnswer::Ok;  // comes too late: the question has gone
  });
  EXPECT_FALSE(u.dlg.mayClose());
  EXPECT_TRUE(u.ui().messageBoxes().back().closedByItself);
  u.ui().setMessageBoxHandler(nullptr);
  settle();
}

/// The virtual clock, except that once armed, the first pause of `pause` holds its thread
/// (for 5 s of real time at most) until `goOn()` holds: a test can act while a worker is
/// inside a wait that the virtual clock would otherwise run through at once.
class HoldingClock final : public Clock {
 public:
  HoldingClock(std::chrono::milliseconds pause, std::function<bool()> goOn)
      : pause_(pause), goOn_(std::move(goOn)) {}
  std::chrono::nanoseconds now() const override { return inner_.now(); }
  void sleepFor(std::chrono::milliseconds duration) override {
    if (armed && duration == pause_ && !held.exchange(true)) {
      const auto bound = std::chrono::steady_clock::now() + 5s;
      while (!goOn_() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(1ms);
      }
    }
    inner_.sleepFor(duration);
  }
  bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) override {
    return inner_.waitFor(ready, timeout);
  }
  void notify() override { inner_.notify(); }

  std::atomic<bool> armed{false};
  std::atomic<bool> held{false};  ///< a thread has reached the pause

 private:
  test::VirtualClock inner_;
  std::chrono::milliseconds pause_;
  std::function<bool()> goOn_;
};

/// A run that ends with its transfer left waiting for the device, which says nothing more.
int leavesItsTransferWaiting(UpdateSession& dlg) {
  dlg.state.transferPending = 1;
  return 0;
}

TEST(SilentDeviceHintTest, ClosingDuringTheGraceTimeEndsTheWaitWithoutTheHint) {
  QueueDialogLoop loop;
  test::SimUpdater* updater = nullptr;
  // The worker is held at its first look of the grace time until the close check's stop.
  HoldingClock clock(100ms, [&] { return updater->state.idleFlag == 1; });
  test::SimUpdater u(&clock);
  updater = &u;
  u.dlg.setDialogLoop(&loop);
  u.bus().plug(MakerVendorId, 0x3209, romDevice({1, 0x84, 1, 0x10}));
  u.dlg.beginDialog();
  clock.armed = true;
  u.dlg.startWorker(leavesItsTransferWaiting);
  const auto bound = std::chrono::steady_clock::now() + 5s;
  while (!clock.held && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(clock.held);

  u.ui().queueAnswer(MessageBoxAnswer::Ok);
  EXPECT_TRUE(u.dlg.mayClose());
  loop.runUntil([&] { return !u.dlg.workerRunning(); }, 5s);
  EXPECT_FALSE(u.dlg.workerRunning()) << "the stop ends the wait";
  ASSERT_EQ(u.ui().messageBoxes().size(), 1u) << "only the question, no hint after the stop";
  EXPECT_EQ(u.ui().messageBoxes()[0].buttons, MessageBoxButtons::OkCancel);
}

/// A host that runs the dialog as a window would: initialisation, one click, then a close
/// request that the user confirms while the update still runs.
class ScriptedHost final : public DialogHost {
 public:
  explicit ScriptedHost(test::ScriptedUi& ui) : ui_(ui) {}
  int runDialog(UpdateDialog& dialog) override {
    dialog.setDialogLoop(&loop);
    dialog.beginDialog();
    releaseWorker = false;
    dialog.startWorker(blockingWorker);
    ui_.queueAnswer(MessageBoxAnswer::Ok);
    closed = dialog.mayClose();
    return 1;
  }
  bool closed = false;
  QueueDialogLoop loop;  // outlives the dialog, whose worker posts its end here

 private:
  test::ScriptedUi& ui_;
};

TEST_F(ControllerTest, ApplicationRunsOneDialogAndEndsWithItsWorker) {
  u.bus().plug(MakerVendorId, 0x3209, romDevice({1, 0x84, 1, 0x10}));
  UpdaterApp app(u.machine.ports);
  ScriptedHost host(u.ui());
  EXPECT_EQ(app.run(host), 0);
  EXPECT_TRUE(host.closed);
  EXPECT_EQ(app.state().idleFlag, 1u) << "no update runs";
  EXPECT_EQ(app.state().deviceVersion, 0x0110u);
}

}  // namespace
}  // namespace vantix
