// SPDX-License-Identifier: MIT
// The packet-protocol update against the emulated default-family device: the worker runs on
// the test thread after the link has been opened, as the update command starts it.
#include "packet/packet_update.h"
#include "packet/packet_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "app/dialog_loop.h"
#include "common/format.h"
#include "packet_bench.h"
#include "session/framing.h"
#include "sim/fault_injection.h"

namespace vantix::packet_test {
namespace {

using namespace std::chrono_literals;

const std::string kTitle = "Vantix Update v2.12";
const std::string kSuccessBox = "\n Firmware upgraded! \n";
const std::string kFailureBox = "Firmware update failure\n";
// The run writes this text to the debug log as well as to the box, and the firmware type test
// checks both.
const std::string kBootModeBox = "Firmware update failure, please handle work in BOOT mode\n";

/// The frames of a run that goes through: start, announcement, one data frame per block, and
/// the finish.
std::vector<Bytes> successfulConversation(const Bytes& file,
                                          const std::vector<std::size_t>& blocks) {
  // The first 28 bytes of the file are its header and travel whole in the start request; the data
  // frames continue from there.
  std::vector<Bytes> frames{controlFrame(kFrameStart),
                            commandFrame(kCmdStartRequest, slice(file, 0, 28))};
  std::size_t at = 28;
  for (const std::size_t size : blocks) {
    // A block size of 0 is allowed: the slice is empty and commandFrame() then builds the short
    // five-byte form without a data length.
    frames.push_back(commandFrame(kCmdFirmwareData, slice(file, at, size)));
    at += size;
  }
  frames.push_back(commandFrame(kCmdFinish));
  return frames;
}

TEST(PacketUpdate, FullUpdateSendsEveryBlockAndReportsSuccess) {
  PacketBench b;
  const Bytes payload = sim::patternPayload(200);
  const Bytes file = b.offerImage(imageRecipe(200, payload));

  b.runWorker();

  const std::vector<std::size_t> blocks{32, 32, 32, 32, 32, 32, 8};
  EXPECT_EQ(hexFrames(b.device->hostFrames()), hexFrames(successfulConversation(file, blocks)));
  EXPECT_EQ(b.device->image(), payload);
  EXPECT_TRUE(b.device->finished());

  // The first block moves no bar; every later one shows offset * 100 / 200.
  EXPECT_EQ(b.transferProgress(), (std::vector<int>{32, 48, 64, 80, 96, 100, 0}));
  EXPECT_EQ(b.boxTexts(),
            (std::vector<std::string>{"New firmware 2.00 and current is 2.72\n"
                                      "\nNote: this image is older than the device's firmware.\n",
                                      kSuccessBox}));
  const auto boxes = b.u.ui().messageBoxes();
  EXPECT_EQ(boxes[1].caption, kTitle);
  EXPECT_EQ(boxes[1].buttons, MessageBoxButtons::Ok);
  EXPECT_TRUE(b.u.ui().visible(ControlId::DoneLabel));
  EXPECT_TRUE(b.u.ui().enabled(ControlId::UpdateButton));
  EXPECT_EQ(b.u.state.idleFlag, 1u);
  EXPECT_EQ(b.u.state.transferStage, 3u);
  EXPECT_EQ(b.u.files().openFiles(), 0);

  for (const char* line : {"send() is OK!\n", "Bytes Sent: 1\n", " 44 Bytes received from sender\n",
                           "firmware type 1\n", "desVersion is 200\n", "update file is 0xc8\n",
                           "\nSET_FIRMWARE_DATA read_pos 8 offset 0xc8\n\n", "update successful\n",
                           "SendFirmwarePacket cmd 2\n"}) {
    EXPECT_TRUE(b.u.debug().contains(line)) << line;
  }
  EXPECT_EQ(b.u.debug().lines().back(), "Exit Usb_UpdateThread\n");
}

// Completion depends on the running offset reaching the announced length, and is not taken on the
// first block even if that block held everything. The progress is not clamped: with 40 bytes
// announced, the second block brings the offset to 64, and 64 * 100 / 40 gives 160.
TEST(PacketUpdate, TransferEndsByTheAnnouncedLength) {
  const struct {
    std::uint32_t dataLength;
    std::size_t bytesInFile;
    std::vector<std::size_t> blocks;
    std::vector<int> progress;
  } cases[] = {
      // Two full blocks; the second completes it.
      {64, 64, {32, 32}, {100, 0}},
      // Two full blocks go out: the second passes the announced length (the bar gets 160).
      {40, 64, {32, 32}, {160, 0}},
      // The first request takes all 20 bytes; the second reads nothing and completes.
      {20, 20, {20, 0}, {100, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataLength);
    PacketBench b;
    const Bytes payload = sim::patternPayload(c.bytesInFile);
    const Bytes file = b.offerImage(imageRecipe(200, payload, c.dataLength));

    b.runWorker();

    EXPECT_EQ(hexFrames(b.device->hostFrames()), hexFrames(successfulConversation(file, c.blocks)));
    EXPECT_EQ(b.device->blockSizes(), c.blocks);
    // The device gets what was read from the file, not what was announced: in the 40-byte case all
    // 64 bytes arrive.
    EXPECT_EQ(b.device->image(), payload);
    EXPECT_TRUE(b.device->finished());
    EXPECT_EQ(b.transferProgress(), c.progress);
    EXPECT_EQ(b.boxTexts().back(), kSuccessBox);
  }
}

TEST(PacketUpdate, VersionFloorOfTheDeviceIdentity) {
  const struct {
    std::uint16_t identityCode;
    std::uint8_t subCode;
    std::uint16_t imageVersion;
    bool accepted;
  } cases[] = {
      {0x0105, 1, 136, false}, {0x0105, 1, 137, true}, {0x0105, 0, 136, false},
      {0x0105, 2, 501, false}, {0x0105, 2, 502, true}, {0x0105, 3, 1, true},
      {0x0106, 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.identityCode << " sub " << int(c.subCode)
                                      << " image " << std::dec << c.imageVersion);
    PacketBench b(identity(1, c.subCode, c.identityCode));
    b.offerImage(imageRecipe(c.imageVersion, sim::patternPayload(32)));

    b.runWorker();

    EXPECT_EQ(packetContext(b.u.dlg).identityCode, c.identityCode);
    EXPECT_EQ(packetContext(b.u.dlg).identitySubCode, c.subCode);
    EXPECT_EQ(b.u.state.idleFlag, 1u);
    if (c.accepted) {
      EXPECT_EQ(b.u.ui().messageBoxes().size(), 2u);  // the prompt, then the success
      EXPECT_TRUE(b.device->finished());
    } else {
      // Refused before any prompt, with the reason: nothing announced to the device.
      const auto boxes = b.u.ui().messageBoxes();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, formatText("This image's version %u.%02u is below the lowest "
                                          "version this device takes (%u.%02u); nothing was "
                                          "sent. Choose a newer image.",
                                          c.imageVersion / 100u, c.imageVersion % 100u,
                                          c.subCode == 2 ? 5u : 1u, c.subCode == 2 ? 2u : 37u));
      EXPECT_EQ(b.u.dlg.outcome(), UpdateOutcome::failed(FailureReason::BelowVersionFloor));
      EXPECT_EQ(hexFrames(b.device->hostFrames()), hexFrames({controlFrame(kFrameStart)}));
      EXPECT_FALSE(b.u.debug().contains("MessageBox == IDCANCEL\n"));
    }
  }
}

// Types 1 and 200 lead to an update; 2 and 0 end the run with the boot mode message. The image
// version of 200 lies above the floor for this identity, so only the type decides the outcome.
TEST(PacketUpdate, FirmwareTypeDecidesWhetherAnImageIsChosen) {
  const struct {
    std::uint8_t firmwareType;
    bool updates;
  } cases[] = {{1, true}, {200, true}, {2, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.firmwareType));
    PacketBench b(identity(c.firmwareType, 0, 0x0105));
    b.offerImage(imageRecipe(200, sim::patternPayload(64)));

    b.runWorker();

    EXPECT_EQ(packetContext(b.u.dlg).firmwareType, c.firmwareType);
    EXPECT_EQ(b.u.state.idleFlag, 1u);
    if (c.updates) {
      EXPECT_TRUE(b.device->finished());
      EXPECT_EQ(b.boxTexts().back(), kSuccessBox);
    } else {
      // An image was queued for the file dialog, so an empty list means the dialog was never
      // opened, not that it had nothing to offer.
      EXPECT_TRUE(b.u.ui().fileDialogs().empty());
      EXPECT_EQ(b.boxTexts(), std::vector<std::string>{kBootModeBox});
      EXPECT_EQ(b.u.ui().messageBoxes()[0].caption, kTitle);
      EXPECT_TRUE(b.u.debug().contains(kBootModeBox));
      EXPECT_EQ(hexFrames(b.device->hostFrames()), hexFrames({controlFrame(kFrameStart)}));
    }
  }
}

/// The packet device, which once it has taken the run's first start request tells a version
/// and an identity of `told` (after its answer to the request, a block request), as a device
/// that starts over would.
class StartsOverAfterTheStart final : public sim::DeviceModel {
 public:
  StartsOverAfterTheStart(std::shared_ptr<sim::PacketDevice> inner, sim::PacketDeviceConfig told)
      : inner_(std::move(inner)), told_(told) {}

  void onOutputReport(std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) override {
    const std::size_t before = inner_->startRequests();
    inner_->onOutputReport(report, ep);
    if (before != 0 || inner_->startRequests() == 0) {
      return;
    }
    Bytes version = commandFrame(kCmdVersion, {static_cast<std::uint8_t>(told_.version),
                                               static_cast<std::uint8_t>(told_.version >> 8),
                                               static_cast<std::uint8_t>(told_.version >> 16),
                                               static_cast<std::uint8_t>(told_.version >> 24)});
    Bytes identity{0x00, kFrameIdentity, 40, 0x00};
    identity.insert(identity.end(), told_.identityHead.begin(), told_.identityHead.end());
    identity.insert(identity.end(), {told_.firmwareType, told_.identitySubCode,
                                     static_cast<std::uint8_t>(told_.identityCode),
                                     static_cast<std::uint8_t>(told_.identityCode >> 8)});
    for (Bytes frame : {version, identity}) {
      frame.insert(frame.begin(), static_cast<std::uint8_t>(frame.size()));
      ep.sendInput(frame, 0);
    }
  }

 private:
  std::shared_ptr<sim::PacketDevice> inner_;
  sim::PacketDeviceConfig told_;
};

// The confirmation binds the run: an identity frame that comes again from the unit, telling
// the identity and version the person confirmed the image for (a copy of the first, or the
// device starting over), is answered with that image's start request, without a second
// question, and the transfer starts over. An identity or version that differs is asked about
// anew. Whatever the device is sent is the confirmed image's. Through the window's dialog: a
// click, the scripted window's file dialog and question, the check after the success.
TEST(PacketUpdate, ARepeatedIdentityIsAnsweredWithTheConfirmedImageAndAnotherIsAskedAbout) {
  const sim::PacketDeviceConfig own = identity(1, 0, 0x0105);
  sim::PacketDeviceConfig otherIdentity = own;
  otherIdentity.identityCode = 0x0201;
  sim::PacketDeviceConfig otherVersion = own;
  otherVersion.version = 0x00000111;
  const struct {
    const char* name;
    std::optional<sim::PacketDeviceConfig> told;  ///< nothing: the identity's copy comes next
    std::size_t questions;
  } cases[] = {
      {"a copy of the identity", std::nullopt, 1},
      {"the same identity and version told again", own, 1},
      {"another identity", otherIdentity, 2},
      {"the same identity after another version", otherVersion, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueueDialogLoop loop;
    test::SimUpdater u;
    u.dlg.setDialogLoop(&loop);
    auto device = std::make_shared<sim::PacketDevice>(own);
    auto plan = std::make_shared<sim::FaultPlan>(sim::DeviceFault::None, std::nullopt);
    std::shared_ptr<sim::DeviceModel> model =
        std::make_shared<sim::FaultyModel>(device, plan, MakerVendorId, kDefaultFamilyProduct);
    if (c.told) {
      model = std::make_shared<StartsOverAfterTheStart>(device, *c.told);
    }
    u.bus().plug(MakerVendorId, kDefaultFamilyProduct, model);
    u.dlg.beginDialog();
    ASSERT_TRUE(u.ui().enabled(ControlId::UpdateButton));
    const Bytes payload = sim::patternPayload(200);
    const Bytes file = sim::buildJlImage(imageRecipe(200, payload));
    u.files().add(kImagePath, file);
    for (std::size_t i = 0; i < c.questions; ++i) {
      u.ui().queueFile(kImagePath);
    }
    // The first reply after the click, the identity, comes twice.
    plan->spoilReplies(sim::FaultPlan::ReplyFault::Twice, c.told ? 0 : 1);
    const auto click = [&] {
      u.dlg.onUpdateClicked();
      ASSERT_TRUE(loop.runUntil([&] { return !u.dlg.workerRunning(); }, std::chrono::seconds(20)));
      loop.runPending();
    };
    click();

    std::size_t questions = 0;
    for (const test::MessageBoxRecord& box : u.ui().messageBoxes()) {
      questions += box.buttons == MessageBoxButtons::OkCancel ? 1 : 0;
    }
    EXPECT_EQ(questions, c.questions);
    EXPECT_EQ(u.ui().fileDialogs().size(), c.questions);
    EXPECT_EQ(device->startRequests(), 2u) << "the identity told twice is answered twice";
    EXPECT_EQ(device->startRequest(), slice(file, 0, 28));
    EXPECT_EQ(device->image(), payload);
    EXPECT_TRUE(device->finished());
    EXPECT_EQ(u.dlg.outcome(), UpdateOutcome::succeeded());
    EXPECT_TRUE(u.ui().visible(ControlId::DoneLabel));
  }
}

// The confirmation binds its own run only: after a run that failed, the device telling the same
// identity and version again, the next click asks again, and its Cancel sends nothing.
TEST(PacketUpdate, AConfirmationBindsItsOwnRunOnly) {
  QueueDialogLoop loop;
  test::SimUpdater u;
  u.dlg.setDialogLoop(&loop);
  auto device =
      std::make_shared<sim::PacketDevice>(identity(1, 0, 0x0105), failAtBlock(2, kCmdUpdateFailed));
  u.bus().plug(MakerVendorId, kDefaultFamilyProduct, device);
  u.dlg.beginDialog();
  u.files().add(kImagePath, sim::buildJlImage(imageRecipe(200, sim::patternPayload(200))));
  const auto click = [&] {
    u.dlg.onUpdateClicked();
    ASSERT_TRUE(loop.runUntil([&] { return !u.dlg.workerRunning(); }, std::chrono::seconds(20)));
    loop.runPending();
  };
  u.ui().queueFile(kImagePath);
  click();
  ASSERT_EQ(u.dlg.outcome(), UpdateOutcome::failed(FailureReason::DeviceError));
  ASSERT_EQ(device->startRequests(), 1u);

  u.ui().queueAnswer(MessageBoxAnswer::Cancel);
  u.ui().queueFile(kImagePath);
  click();
  EXPECT_EQ(u.ui().fileDialogs().size(), 2u);
  EXPECT_EQ(u.dlg.outcome(), UpdateOutcome::cancelled());
  EXPECT_EQ(device->startRequests(), 1u) << "nothing announced after the Cancel";
}

TEST(PacketUpdate, DeviceFailureReportEndsTheRunWithTheFailureMessage) {
  const struct {
    std::size_t failAt;
    std::uint8_t command;
  } cases[] = {{0, 0x15}, {2, 0x18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failAt);
    PacketBench b({}, failAtBlock(c.failAt, c.command));
    b.offerImage(imageRecipe(200, sim::patternPayload(128)));

    b.runWorker();

    EXPECT_EQ(b.device->blockSizes().size(), c.failAt);
    EXPECT_FALSE(b.device->finished());
    EXPECT_EQ(b.boxTexts().back(), kFailureBox);
    EXPECT_EQ(b.u.ui().messageBoxes().back().caption, kTitle);
    EXPECT_EQ(b.u.state.idleFlag, 1u);
    EXPECT_EQ(b.u.files().openFiles(), 0);
    EXPECT_TRUE(b.u.ui().enabled(ControlId::UpdateButton));
    EXPECT_FALSE(b.u.ui().visible(ControlId::DoneLabel));
    EXPECT_EQ(b.u.debug().lines().back(), "Exit Usb_UpdateThread\n");
  }
}

TEST(PacketUpdate, ADeviceThatLeavesMidTransferEndsItAsAFailureAtOnce) {
  sim::PacketDeviceFaults faults;
  // 640 bytes make 20 blocks, so leaving at block 5 falls well inside the transfer.
  faults.leaveAtBlock = 5;
  PacketBench b({}, faults);
  b.offerImage(imageRecipe(200, sim::patternPayload(640)));

  b.runWorker();

  EXPECT_EQ(b.device->blockSizes().size(), 5u);
  EXPECT_FALSE(b.device->finished());
  EXPECT_EQ(b.boxTexts().back(), kFailureBox);
  EXPECT_TRUE(b.u.debug().contains("device left during the transfer\n"));
  // The first read after the device left says so: no polling on.
  EXPECT_EQ(b.u.debug().count("recv() failed with error code 0x48f\n"), 1) << "no polling on";
  // 0x102 is the error logged for a read that timed out. None may appear, since a device that has
  // left must not be treated as one that is merely slow.
  EXPECT_EQ(b.u.debug().count("recv() failed with error code 0x102\n"), 0);
  EXPECT_EQ(b.u.state.idleFlag, 1u);
  EXPECT_FALSE(b.u.ui().enabled(ControlId::UpdateButton)) << "no device, no button";
  EXPECT_EQ(b.u.files().openFiles(), 0);
}

TEST(PacketUpdate, AnImageGoneBeforeTheFirstBlockSendsNothingAndTheStageStaysStarted) {
  PacketBench b;
  b.offerImage(imageRecipe(200, sim::patternPayload(640)));
  // The file goes while the confirmation is up: the first block request cannot open it.
  b.u.ui().setMessageBoxHandler([&](const test::MessageBoxRecord& box) {
    // Only the confirmation prompt has a Cancel button, so this removes the file after the header
    // was read and checked but before any block is read. Later boxes are just answered.
    if (box.buttons == MessageBoxButtons::OkCancel) {
      b.u.files().remove(kImagePath);
    }
    return MessageBoxAnswer::Ok;
  });

  b.runWorker();

  EXPECT_EQ(b.u.state.transferStage, 1u) << "the device asks again; nothing was sent";
  // Either no block reached the device or the first one was empty; both mean that no image data
  // was sent.
  EXPECT_TRUE(b.device->blockSizes().empty() || b.device->blockSizes().front() == 0);
  EXPECT_EQ(b.boxTexts().back(), kFailureBox) << "it ends once the device stops asking";
  EXPECT_TRUE(b.u.debug().contains("device silent for 60 s\n"));
}

TEST(PacketUpdate, ADeviceThatOnlyReportsItsStateAfterTheStartHasFallenSilent) {
  // Silent for the transfer after three frames (identity and two block requests), while it
  // answers every report with its controller state.
  sim::PacketDeviceFaults faults = silentAfterFrames(3);
  // The state reports keep the reads from coming back empty, so a limit that counted only empty
  // reads would never be reached. Silence has to be measured by missing transfer frames.
  faults.chatterWhenSilent = true;
  PacketBench b({}, faults);
  b.offerImage(imageRecipe(200, sim::patternPayload(640)));
  // The bound of a run that would never end: the user's stop request long after the limit.
  std::atomic<bool> ended{false};
  std::thread window([&] {
    // This waits on the emulated clock, and 120 s is twice the silence limit. The second test of
    // ended keeps the stop request from being sent to a run that finished by itself.
    if (b.u.clock().waitFor([&] { return ended || b.u.clock().now() >= 120s; }, 1h) && !ended) {
      b.u.dlg.requestStop();
    }
  });

  b.runWorker();
  // The flag must be set before notify(), or the waiting thread would wake, find its condition
  // false and sleep on, and join() would block. Joining here also ends the thread before the
  // objects it refers to are destroyed.
  ended = true;
  b.u.clock().notify();
  window.join();

  EXPECT_TRUE(b.u.debug().contains("device silent for 60 s\n"));
  const std::vector<std::string> boxes = b.boxTexts();
  // This must be fatal, as the next check indexes the last box but one.
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(boxes[boxes.size() - 2],
            "The device does not answer. If it stays silent, unplug it, plug it in again and start "
            "the update again.");
  EXPECT_EQ(boxes.back(), kFailureBox);
  EXPECT_EQ(b.device->blockSizes().size(), 2u);
  EXPECT_FALSE(b.device->finished());
}

TEST(PacketUpdate, FailTransferOffersTheButtonOnlyForADevicePresent) {
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present ? "present" : "gone");
    PacketBench b;
    if (!present) {
      b.u.bus().unplug(b.u.bus().paths().at(0));
      ASSERT_EQ(b.u.dlg.link.findDevice(), 0);
    }
    b.u.state.idleFlag = 0;
    b.u.ui().enableControl(ControlId::UpdateButton, false);

    failTransfer(b.u.dlg, FailureReason::DeviceError);

    EXPECT_EQ(b.u.ui().enabled(ControlId::UpdateButton), present);
    EXPECT_EQ(b.boxTexts(), std::vector<std::string>{kFailureBox});
    EXPECT_EQ(b.u.state.idleFlag, 1u);
  }
}

TEST(PacketUpdate, ImageThatCannotCompleteIsRefusedBeforeTheStartRequest) {
  const struct {
    const char* name;
    std::int64_t announced;
    std::size_t bytesInFile;
  } cases[] = {{"no data", 0, 10}, {"file shorter than announced", 100, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketBench b;
    b.offerImage(imageRecipe(200, sim::patternPayload(c.bytesInFile), c.announced));

    b.runWorker();

    EXPECT_EQ(b.boxTexts(), std::vector<std::string>{kFailureBox});
    EXPECT_EQ(hexFrames(b.device->hostFrames()), hexFrames({controlFrame(kFrameStart)}));
    EXPECT_EQ(b.u.state.idleFlag, 1u);
    EXPECT_EQ(b.u.state.transferStage, 3u);
    EXPECT_EQ(b.u.files().openFiles(), 0);
    EXPECT_TRUE(b.u.ui().enabled(ControlId::UpdateButton));
    EXPECT_EQ(b.u.debug().lines().back(), "Exit Usb_UpdateThread\n");
  }
}

TEST(PacketUpdate, StopRequestEndsTheWorkerWhileTheDeviceIsSilent) {
  const struct {
    const char* name;
    std::size_t framesBeforeSilence;
    std::uint32_t readTimeoutMs;  // 200 until an image is confirmed, 10 afterwards
  } cases[] = {{"silent from the start", 0, 200}, {"silent after the start request", 1, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketBench b({}, silentAfterFrames(c.framesBeforeSilence));
    b.offerImage(imageRecipe(200, sim::patternPayload(64)));

    // Time moves only while the worker waits for reports; stop it once it has waited a while.
    std::thread window([&] {
      b.u.clock().waitFor([&] { return b.u.clock().now() >= 2s; }, 1h);
      b.u.state.idleFlag = 1;
    });
    b.runWorker();
    window.join();

    // Every empty read was followed by a poll, and every wait was one read time-out.
    const auto frames = b.device->hostFrames();
    const std::size_t before = c.framesBeforeSilence == 0 ? 1 : 2;
    ASSERT_GT(frames.size(), before);
    for (std::size_t i = before; i < frames.size(); ++i) {
      EXPECT_EQ(hex(frames[i]), hex(controlFrame(kFramePoll))) << i;
    }
    const auto polls = static_cast<int>(frames.size() - before);
    EXPECT_EQ(b.u.debug().count("recv() failed with error code 0x102\n"), polls);
    for (const auto pause : b.u.clock().sleeps()) {
      EXPECT_EQ(pause, std::chrono::milliseconds(c.readTimeoutMs));
    }
    EXPECT_EQ(b.u.debug().lines().back(), "Exit Usb_UpdateThread\n");
  }
}

TEST(PacketUpdate, UnwritableStartFrameEndsTheRunAndReleasesTheButton) {
  PacketBench b;
  b.u.bus().unplug(b.u.bus().paths().at(0));
  b.u.debug().clear();

  b.runWorker();

  EXPECT_TRUE(b.u.debug().lines().at(0).starts_with("send() failed with error code "));
  EXPECT_FALSE(b.u.debug().contains("Exit Usb_UpdateThread\n"));
  EXPECT_EQ(b.u.state.idleFlag, 1u);
  EXPECT_FALSE(b.u.ui().enabled(ControlId::UpdateButton));  // the device is gone
  EXPECT_TRUE(b.u.ui().fileDialogs().empty());
}

}  // namespace
}  // namespace vantix::packet_test
