// SPDX-License-Identifier: MIT
// Every family's whole road through the dialog: start-up (discovery and probe), the click,
// the worker, the device leaving and coming back, and the end, on the emulated device models.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "common/bytes.h"
#include "common/sha256.h"
#include "controller_fixture.h"
#include "device/device_table.h"
#include "families/registry.h"
#include "fresh_road.h"
#include "history/attempt_watch.h"
#include "history/history_file.h"
#include "session/image_header.h"
#include "sim/emulated_models.h"
#include "sim/fault_injection.h"
#include "sim/handover_device.h"
#include "sim/image_builder.h"
#include "sim/jl_device.h"
#include "sim/packet_device.h"
#include "sim/receiver_device.h"
#include "sim/rom_device.h"
#include "sim/rom_image_builder.h"
#include "sim/scripted_model.h"
#include "support/sim_machine.h"

namespace vantix {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kSuccess = "\n Firmware upgraded! \n";

class RoadsTest : public testing::ControllerFixture {
 protected:
  /// The texts of the boxes that are neither a success nor a question.
  std::vector<std::string> otherBoxes() {
    std::vector<std::string> texts;
    for (const auto& box : u.ui().messageBoxes()) {
      if (box.text != kSuccess && box.buttons == MessageBoxButtons::Ok) {
        texts.push_back(box.text);
      }
    }
    return texts;
  }
  int successBoxes() {
    int count = 0;
    for (const auto& box : u.ui().messageBoxes()) {
      count += box.text == kSuccess ? 1 : 0;
    }
    return count;
  }
  /// Clicks the update button with `image` as the file the user picks and confirms, and runs
  /// the dialog until the update has ended (success shown and no worker left).
  void updateWith(const Bytes& image) {
    u.files().add("/images/firmware.dat", image);
    u.ui().queueFile("/images/firmware.dat");
    ASSERT_TRUE(buttonEnabled());
    u.dlg.onUpdateClicked();
    ASSERT_TRUE(runUntil([&] { return successBoxes() > 0 && !u.dlg.workerRunning(); }))
        << "no success; boxes: " << u.ui().messageBoxes().size();
    loop.runPending();
  }
  static bool startsWith(const Bytes& bytes, const Bytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
  }
  static Bytes romData(const Bytes& image, std::uint32_t blocks) {
    return {image.begin() + 64 + 4 * blocks, image.end()};
  }
};

TEST_F(RoadsTest, StartUpEnablesTheButtonOnceEachFamilysVersionIsKnown) {
  for (const std::string& name : sim::emulatedModelNames()) {
    SCOPED_TRACE(name);
    QueueDialogLoop freshLoop;
    test::SimUpdater fresh;
    fresh.dlg.setDialogLoop(&freshLoop);
    const auto device = sim::makeEmulatedDevice(name);
    fresh.bus().plug(device->vendorId, device->productId, device->model);
    fresh.ui().enableControl(ControlId::UpdateButton, false);
    fresh.dlg.beginDialog();
    freshLoop.runPending();
    EXPECT_NE(fresh.state.deviceVersion, kVersionUnknown);
    EXPECT_TRUE(fresh.ui().enabled(ControlId::UpdateButton));
  }
}

TEST_F(RoadsTest, RomFamilyFromClickToSuccess) {
  for (const std::uint16_t product : {0x3209, 0x320A}) {
    SCOPED_TRACE(product);
    QueueDialogLoop freshLoop;
    test::SimUpdater fresh;
    fresh.dlg.setDialogLoop(&freshLoop);
    auto device = std::make_shared<sim::RomDevice>();
    fresh.bus().plug(MakerVendorId, product, device);
    fresh.dlg.beginDialog();
    const Bytes image = sim::buildRomImage(sim::RomImageRecipe{});
    fresh.files().add("/images/rom.dat", image);
    fresh.ui().queueFile("/images/rom.dat");
    fresh.dlg.onUpdateClicked();
    ASSERT_TRUE(
        freshLoop.runUntil([&] { return !fresh.dlg.workerRunning(); }, std::chrono::seconds(20)));
    EXPECT_EQ(fresh.ui().messageBoxes().back().text, kSuccess);
    EXPECT_EQ(device->flash(0, 40 * 512), romData(image, 40));
    EXPECT_EQ(fresh.state.idleFlag, 1u);
    EXPECT_TRUE(fresh.ui().enabled(ControlId::UpdateButton));
  }
}

TEST_F(RoadsTest, PacketFamilyFromClickToSuccessUnderEitherVendor) {
  sim::JlImageRecipe recipe;
  recipe.version = 0x0200;
  recipe.payload = sim::patternPayload(3000);
  for (const std::uint16_t vendor : {BootLoaderVendorId, MakerVendorId}) {
    QueueDialogLoop freshLoop;
    test::SimUpdater fresh;
    fresh.dlg.setDialogLoop(&freshLoop);
    auto device = std::make_shared<sim::PacketDevice>();
    fresh.bus().plug(vendor, 0x5750, device);
    fresh.dlg.beginDialog();
    EXPECT_EQ(fresh.state.deviceVersion, 0x110u);
    fresh.files().add("/images/p.dat", sim::buildJlImage(recipe));
    fresh.ui().queueFile("/images/p.dat");
    fresh.dlg.onUpdateClicked();
    ASSERT_TRUE(
        freshLoop.runUntil([&] { return !fresh.dlg.workerRunning(); }, std::chrono::seconds(20)));
    EXPECT_EQ(fresh.ui().messageBoxes().back().text, kSuccess);
    EXPECT_EQ(device->image(), recipe.payload);
  }
}

/// A 2007 device that takes the restart request but stays as it is, and speaks the packet
/// protocol: with no boot loader appearing, the click starts the packet worker.
class StubbornDevice final : public sim::DeviceModel {
 public:
  void onOutputReport(std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) override {
    packet.onOutputReport(report, ep);
  }
  bool onStringRequest(std::uint8_t, std::size_t, sim::DeviceEndpoint&) override { return true; }
  sim::PacketDevice packet;
};

TEST_F(RoadsTest, A2007DeviceAloneGetsThePacketWorker) {
  auto device = std::make_shared<StubbornDevice>();
  u.bus().plug(MakerVendorId, 0x2007, device);
  u.dlg.beginDialog();
  EXPECT_EQ(u.state.deviceVersion, kVersionUnknown) << "no boot loader came";
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(200);
  updateWith(sim::buildJlImage(recipe));
  EXPECT_EQ(device->packet.image(), recipe.payload);
  // The 2007 word passes over the device once its transfer has begun, so the check after the
  // success cannot find it: it cannot tell, as a hand-over unit, and nobody is told to wait.
  ASSERT_TRUE(u.dlg.lastVerified());
  EXPECT_EQ(u.dlg.lastVerified()->verdict, Verification::CannotTell);
  for (const std::string& event : u.ui().events()) {
    EXPECT_EQ(event.find("Waiting for the device to restart"), std::string::npos) << event;
  }
}

TEST_F(RoadsTest, HandOverThenPacketUpdateOfTheBootLoader) {
  auto device = sim::makeEmulatedDevice("handover");
  u.bus().plug(device->vendorId, device->productId, device->model);
  u.dlg.beginDialog();
  loop.runPending();  // the loader's arrival: probed again as a default-family device
  EXPECT_EQ(u.state.deviceVersion, 0x110u);
  EXPECT_EQ(u.state.fam2007, 0u);
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(700);
  updateWith(sim::buildJlImage(recipe));
  EXPECT_EQ(device->received(), recipe.payload);
}

// ---------------------------------------------------------------------------------------------
// What the dialog keeps to while the machine moves around an update.

constexpr const char* kFailure = "Firmware update failure\n";
constexpr const char* kImagePath = "/images/firmware.dat";

/// The road a refused file is held to: the same device, a click, and no file chosen. True once
/// it has settled.
bool clickWithoutAFile(test::FreshRoad& road,
                       const std::function<void(test::FreshRoad&)>& plugged) {
  plugged(road);
  road.u.ui().queueFile(std::nullopt);
  road.u.dlg.onUpdateClicked();
  return road.settle();
}

/// `model` plugged in and the dialog started, with the windows' fit check before any question.
void plugWithTheWindowsCheck(test::FreshRoad& road, const std::string& model) {
  auto device = sim::makeEmulatedDevice(model);
  road.u.bus().plug(device->vendorId, device->productId, device->model);
  road.u.dlg.beginDialog();
  road.u.dlg.imageFits = [&road](const std::string& path) {
    return imageFitsDevice(road.u.files(), path, road.u.dlg.updateFacts());
  };
}

/// A chosen file refused before the question: its refusal alone ("Invalid firmware file!" for
/// a file the family cannot use), no question, nothing more sent to the device than with no
/// file at all, and the button back.
void expectRefusedBeforeTheQuestion(test::FreshRoad& r, test::FreshRoad& noFile,
                                    const std::string& text = "Invalid firmware file!",
                                    FailureReason reason = FailureReason::InvalidImage) {
  EXPECT_EQ(r.boxes(), std::vector<std::string>{text});
  EXPECT_EQ(r.confirmations(), 0);
  EXPECT_EQ(r.u.bus().hostReports(), noFile.u.bus().hostReports());
  EXPECT_EQ(r.u.dlg.outcome(), UpdateOutcome::failed(reason));
  EXPECT_TRUE(r.u.ui().enabled(ControlId::UpdateButton));
}

/// A 2007 device speaking the packet protocol, updated while other devices come and go (or it
/// leaves itself) as it takes report `atReport`; nothing strikes without one.
struct StubbornRun {
  UpdateOutcome outcome;
  std::vector<std::string> boxes;
  Bytes received;
  std::size_t reports = 0;
  std::chrono::nanoseconds struckToEnd{};
};

StubbornRun runStubborn(const Bytes& image, std::optional<std::size_t> atReport, bool oursLeaves) {
  test::FreshRoad r;
  const std::string mouse = r.u.bus().plug(0x1234, 0x0001, std::make_shared<sim::ScriptedModel>());
  auto device = std::make_shared<StubbornDevice>();
  auto plan = std::make_shared<sim::FaultPlan>(sim::DeviceFault::None, std::nullopt);
  const std::string ours =
      r.u.bus().plug(MakerVendorId, 0x2007,
                     std::make_shared<sim::FaultyModel>(device, plan, MakerVendorId, 0x2007));
  std::atomic<std::int64_t> struckAt{-1};
  std::atomic<bool> seenDuringUpdate{false};
  if (atReport) {
    plan->onReport(*atReport, [&] {
      struckAt = r.u.clock().now().count();
      seenDuringUpdate = r.strikeDuringUpdate([&] {
        if (oursLeaves) {
          r.u.bus().unplug(ours);
          return;
        }
        r.u.bus().unplug(mouse);
        r.u.bus().plug(0x1234, 0x0002, std::make_shared<sim::ScriptedModel>());
      });
    });
  }
  r.u.dlg.beginDialog();
  r.loop.runPending();
  // It stays as it is when asked to restart in its boot loader: start-up names it, with what
  // to do; the boxes of the update come after.
  const std::size_t startUpBoxes = r.boxes().size();
  EXPECT_EQ(startUpBoxes, 1u) << "the device that did not restart is named";
  r.u.files().add(kImagePath, image);
  r.click();
  EXPECT_TRUE(r.settle());
  StubbornRun run;
  run.outcome = r.u.dlg.outcome();
  run.boxes = r.boxes();
  run.boxes.erase(run.boxes.begin(), run.boxes.begin() + static_cast<std::ptrdiff_t>(startUpBoxes));
  run.received = device->packet.image();
  run.reports = plan->reports();
  EXPECT_EQ(struckAt >= 0, atReport.has_value()) << "the strike never came";
  EXPECT_EQ(seenDuringUpdate, atReport.has_value()) << "the notices came after the update";
  run.struckToEnd = r.u.clock().now() - std::chrono::nanoseconds(struckAt.load());
  return run;
}

// Discovery passes over a 2007 device while the fam2007 flag is set, so every search that a
// notice of another device runs finds nothing while it updates. That is no sign that it left:
// only its own handle says so.
TEST(KeepingTheWordTest, A2007PacketTransferEndsOnlyWhenItsOwnDeviceLeaves) {
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(3200);
  const Bytes image = sim::buildJlImage(recipe);
  const StubbornRun clean = runStubborn(image, std::nullopt, false);
  ASSERT_EQ(clean.outcome, UpdateOutcome::succeeded());
  for (const std::size_t at : {std::size_t{3}, clean.reports / 2, clean.reports - 2}) {
    SCOPED_TRACE("others come and go at report " + std::to_string(at));
    const StubbornRun run = runStubborn(image, at, false);
    EXPECT_EQ(run.outcome, UpdateOutcome::succeeded());
    EXPECT_EQ(run.boxes, std::vector<std::string>{kSuccess});
    EXPECT_EQ(run.received, recipe.payload);
  }
  // Our device leaves: the transfer fails at once, as the device having left.
  const StubbornRun left = runStubborn(image, clean.reports / 2, true);
  EXPECT_EQ(left.outcome, UpdateOutcome::failed(FailureReason::DeviceLeft));
  EXPECT_EQ(left.boxes, std::vector<std::string>{kFailure});
  EXPECT_LT(left.struckToEnd, std::chrono::seconds(1));
}

// A boot loader may erase for a while before it asks for the first block, and verify before
// its final request; while it is attached it is waited for. After 8 s the user is told what to
// do, once; only a minute of silence fails the transfer.
TEST(KeepingTheWordTest, APacketDeviceThatWorksInSilenceIsWaitedFor) {
  using std::chrono::seconds;
  constexpr const char* kHint =
      "The device does not answer. If it stays silent, unplug it, plug it in again and start the "
      "update again.";
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(320);  // 10 blocks: request 10 is the final one
  struct Case {
    const char* name;
    std::size_t beforeRequest;
    seconds pause;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"erases 6 s before the first block", 0, seconds(6), {kSuccess}},
      {"erases 30 s before the first block", 0, seconds(30), {kHint, kSuccess}},
      {"verifies 6 s before the final request", 10, seconds(6), {kSuccess}},
      {"verifies 30 s before the final request", 10, seconds(30), {kHint, kSuccess}},
      {"silent for more than a minute", 0, seconds(70), {kHint, kFailure}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FreshRoad r;
    sim::PacketDeviceFaults faults;
    faults.pauseBeforeBlock[c.beforeRequest] = c.pause;
    auto device = std::make_shared<sim::PacketDevice>(sim::PacketDeviceConfig{}, faults);
    r.u.bus().plug(MakerVendorId, 0x5750, device);
    r.u.dlg.beginDialog();
    r.u.files().add(kImagePath, sim::buildJlImage(recipe));
    r.click();
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(r.boxes(), c.boxes);
    if (c.boxes.back() == kSuccess) {
      EXPECT_EQ(device->image(), recipe.payload);
      EXPECT_TRUE(device->finished());
    } else {
      EXPECT_EQ(r.u.dlg.outcome(), UpdateOutcome::failed(FailureReason::DeviceSilent));
    }
  }
}

// A served device plugged in during an update is asked who it is when the update ends, so the
// family, version and variant describe the device the button would update: here the packet
// device, found first, whose version the update has just changed; then the ROM device, once it
// is the only one, which its own image fits.
TEST(KeepingTheWordTest, AServedDeviceThatArrivedDuringAnUpdateIsProbedWhenItEnds) {
  test::FreshRoad r;
  auto packet = std::make_shared<sim::PacketDevice>();
  auto plan = std::make_shared<sim::FaultPlan>(sim::DeviceFault::None, std::nullopt);
  const std::string packetPath =
      r.u.bus().plug(MakerVendorId, 0x5750,
                     std::make_shared<sim::FaultyModel>(packet, plan, MakerVendorId, 0x5750));
  auto rom = sim::makeEmulatedDevice("rom-0183");
  std::atomic<bool> seenDuringUpdate{false};
  plan->onReport(40, [&] {
    seenDuringUpdate =
        r.strikeDuringUpdate([&] { r.u.bus().plug(rom->vendorId, rom->productId, rom->model); });
  });
  sim::JlImageRecipe recipe;
  recipe.version = 0x0274;
  recipe.payload = sim::patternPayload(3200);
  r.u.dlg.beginDialog();
  ASSERT_EQ(r.u.state.deviceVersion, 0x110u);
  r.u.files().add(kImagePath, sim::buildJlImage(recipe));
  r.click();
  ASSERT_TRUE(r.settle());
  ASSERT_EQ(r.u.dlg.outcome(), UpdateOutcome::succeeded());
  ASSERT_TRUE(seenDuringUpdate);
  EXPECT_EQ(r.u.dlg.link.devicePath(), packetPath);
  EXPECT_EQ(r.u.state.deviceVersion, packet->version()) << "the words describe the device found";
  EXPECT_EQ(r.u.state.fam3209, 0u);

  // The packet device goes; the ROM device is the one left, and its own image fits it.
  r.u.bus().unplug(packetPath);
  r.u.bus().replug(r.u.bus().paths().at(0));
  ASSERT_TRUE(r.settle());
  ASSERT_EQ(r.u.state.fam3209, 1u);
  ASSERT_EQ(r.u.state.deviceVariant, 0x0183u);
  const sim::SampleImage own = sim::sampleImageFor("rom-0183");
  r.u.files().add(kImagePath, own.file);
  r.click();
  ASSERT_TRUE(r.settle());
  EXPECT_EQ(r.u.dlg.outcome(), UpdateOutcome::succeeded());
  const Bytes held = rom->received();
  EXPECT_TRUE(held.size() >= own.onDevice.size() &&
              std::equal(own.onDevice.begin(), own.onDevice.end(), held.begin()));
}

// Two ROM devices of different layouts; the one probed at start-up is unplugged. The other one,
// found now, is asked who it is, so its own image goes to its own layout.
TEST(KeepingTheWordTest, TheDeviceLeftAfterAnotherLeavesIsProbedBeforeTheButtonOffersIt) {
  test::FreshRoad r;
  auto first = sim::makeEmulatedDevice("rom");
  auto second = sim::makeEmulatedDevice("rom-0183");
  const std::string firstPath = r.u.bus().plug(first->vendorId, first->productId, first->model);
  r.u.bus().plug(second->vendorId, second->productId, second->model);
  r.u.dlg.beginDialog();
  ASSERT_EQ(r.u.state.deviceVariant, 0x0184u);
  r.u.bus().unplug(firstPath);
  ASSERT_TRUE(r.settle());
  EXPECT_EQ(r.u.state.deviceVariant, 0x0183u);
  ASSERT_TRUE(r.u.ui().enabled(ControlId::UpdateButton));
  const sim::SampleImage own = sim::sampleImageFor("rom-0183");
  r.u.files().add(kImagePath, own.file);
  r.click();
  ASSERT_TRUE(r.settle());
  EXPECT_EQ(r.u.dlg.outcome(), UpdateOutcome::succeeded());
  const Bytes held = second->received();
  EXPECT_TRUE(held.size() >= own.onDevice.size() &&
              std::equal(own.onDevice.begin(), own.onDevice.end(), held.begin()));
}

sim::JlProductConfig jlUnit() {
  sim::JlProductConfig config;
  config.stateWord = 0x3013;
  config.words[0x08014034] = 0x110;
  return config;
}

// The head check fails after the whole image was sent: the device's return could no longer
// take the transfer up, so it is a failure, said at once, and the image is let go.
TEST(KeepingTheWordTest, AJlUpdateThatFailsItsHeadCheckIsOverAndTheNextClickAsksAgain) {
  test::FreshRoad r;
  sim::JlProductConfig config = jlUnit();
  config.wrongHeadCrc = true;
  r.u.bus().plug(MakerVendorId, 0x3208, sim::makeJlDevice(config));
  r.u.dlg.beginDialog();
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(5000);
  r.u.files().add(kImagePath, sim::buildJlImage(recipe));
  r.click();
  ASSERT_TRUE(r.settle());
  EXPECT_EQ(r.u.dlg.outcome(), UpdateOutcome::failed(FailureReason::DeviceError));
  EXPECT_EQ(r.boxes(), std::vector<std::string>{kFailure}) << "no 'goes on' hint";
  EXPECT_EQ(r.u.state.imageOpen, 0u);
  EXPECT_EQ(r.u.state.transferPending, 0u);
  EXPECT_EQ(r.u.state.idleFlag, 1u);
  EXPECT_TRUE(r.u.ui().enabled(ControlId::UpdateButton));
  const std::size_t boxesBefore = r.u.ui().messageBoxes().size();
  EXPECT_TRUE(r.u.dlg.mayClose()) << "nothing runs or waits";
  EXPECT_EQ(r.u.ui().messageBoxes().size(), boxesBefore) << "closed without a question";
  r.click();
  ASSERT_TRUE(r.settle());
  EXPECT_EQ(r.u.ui().fileDialogs().size(), 2u);
  EXPECT_EQ(r.confirmations(), 2);
}

// An image left open (by a run that never got to send it) is not what a click sends: the
// click asks for a file and a confirmation.
TEST(KeepingTheWordTest, AClickNeverSendsAnImageKeptOpenWithoutAsking) {
  test::FreshRoad r;
  auto device = sim::makeJlDevice(jlUnit());
  r.u.bus().plug(MakerVendorId, 0x3208, device);
  r.u.dlg.beginDialog();
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(3000);
  r.u.files().add("/images/kept.dat", sim::buildJlImage(recipe));
  ASSERT_TRUE(r.u.state.imageFile.open(r.u.files(), "/images/kept.dat"));
  r.u.state.imageOpen = 1;
  r.u.ui().queueFile(std::nullopt);  // the user closes the file dialog
  r.u.dlg.onUpdateClicked();
  ASSERT_TRUE(r.settle());
  EXPECT_EQ(r.u.ui().fileDialogs().size(), 1u);
  EXPECT_EQ(device->chunkWrites(), 0);
  EXPECT_EQ(device->mostErasesOfOneAddress(), 0u);
}

// Unit A leaves for good in the middle of its transfer and unit B of the same product is
// plugged in: B is probed and waits for a click, and A's image is never written to it.
TEST(KeepingTheWordTest, AnImageKeptForAUnitThatLeftIsNeverWrittenToAnotherUnit) {
  test::FreshRoad r;
  sim::JlProductConfig leaving = jlUnit();
  leaving.leaveAtChunk = 50;
  r.u.bus().plug(MakerVendorId, 0x3208, sim::makeJlDevice(leaving));
  r.u.dlg.beginDialog();
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(8000);
  // The application keeps its version word where the device is asked for it after the update.
  recipe = sim::keepingItsVersion(recipe);
  r.u.files().add(kImagePath, sim::buildJlImage(recipe));
  r.click();
  ASSERT_TRUE(r.settle());
  ASSERT_EQ(r.u.state.imageOpen, 1u) << "the transfer waits for its device";

  auto other = sim::makeJlDevice(jlUnit());
  r.u.bus().plug(MakerVendorId, 0x3208, other);
  ASSERT_TRUE(r.settle());
  EXPECT_EQ(other->mostErasesOfOneAddress(), 0u);
  EXPECT_EQ(other->chunkWrites(), 0);
  EXPECT_EQ(r.u.dlg.workerStarts(), 1u);
  EXPECT_EQ(r.u.dlg.outcome(), UpdateOutcome::failed(FailureReason::DeviceLeft));
  EXPECT_EQ(r.boxes(), std::vector<std::string>{kFailure});
  EXPECT_EQ(r.u.state.imageOpen, 0u);
  EXPECT_EQ(r.u.state.deviceVersion, 0x110u);
  EXPECT_TRUE(r.u.ui().enabled(ControlId::UpdateButton));
  // The click asks again, and updates B.
  r.click();
  ASSERT_TRUE(r.settle());
  EXPECT_EQ(r.u.ui().fileDialogs().size(), 2u);
  EXPECT_EQ(r.u.dlg.outcome(), UpdateOutcome::succeeded());
  EXPECT_EQ(other->memory(0, recipe.payload.size()), recipe.payload);
}

// Two units of one product on a hub: A restarts in the middle of its transfer and comes back
// at its port, behind B in the machine's list. A's transfer goes on on A; B is not touched.
TEST(KeepingTheWordTest, AnInterruptedUnitIsFollowedPastAnotherConnectedUnit) {
  test::FreshRoad r;
  sim::JlProductConfig restarting = jlUnit();
  restarting.leaveAtChunk = 50;
  restarting.returnsAfterLeaving = true;
  auto unitA = sim::makeJlDevice(restarting);
  auto unitB = sim::makeJlDevice(jlUnit());
  r.u.bus().plug(MakerVendorId, 0x3208, unitA);
  r.u.bus().plug(MakerVendorId, 0x3208, unitB);
  r.u.dlg.beginDialog();
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(8000);
  // The application keeps its version word where the device is asked for it after the update.
  recipe = sim::keepingItsVersion(recipe);
  r.u.files().add(kImagePath, sim::buildJlImage(recipe));
  r.click();
  ASSERT_TRUE(
      r.loop.runUntil([&] { return r.u.dlg.workerStarts() == 2u && !r.u.dlg.workerRunning(); },
                      std::chrono::seconds(20)));
  r.settle();
  EXPECT_EQ(r.u.dlg.outcome(), UpdateOutcome::succeeded());
  EXPECT_EQ(unitA->memory(0, recipe.payload.size()), recipe.payload);
  EXPECT_EQ(unitB->mostErasesOfOneAddress(), 0u);
  EXPECT_EQ(r.u.ui().fileDialogs().size(), 1u);
}

/// A receiver that takes its start request and hands over only when the test says so: until
/// then it stays connected as itself.
class HeldReceiver final : public sim::DeviceModel {
 public:
  explicit HeldReceiver(std::shared_ptr<sim::DeviceModel> inner) : inner_(std::move(inner)) {}
  void onOutputReport(std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) override {
    const bool start = report.size() >= 4 && report[0] == 0x81 && report[1] == 0x05 &&
                       report[2] == 0x00 && report[3] == 0x51;
    if (start) {
      started_ = true;
      return;
    }
    reportsAfterStart_ += started_ ? 1 : 0;
    inner_->onOutputReport(report, ep);
  }
  bool started() const { return started_; }
  int reportsAfterStart() const { return reportsAfterStart_; }

 private:
  std::shared_ptr<sim::DeviceModel> inner_;
  std::atomic<bool> started_{false};
  std::atomic<int> reportsAfterStart_{0};
};

// A mouse plugged in while a receiver that took its start request is still connected as
// itself (the image open for the jl device to come): the receiver is not probed again, the
// button stays off, and the hand-over goes on when it comes.
TEST(KeepingTheWordTest, AnUnrelatedArrivalDuringAReceiversHandOverLeavesItAlone) {
  test::FreshRoad r;
  auto jl = sim::makeJlDevice(jlUnit());
  sim::ReceiverConfig config;
  config.returnsAs = jl;
  auto receiver = std::make_shared<HeldReceiver>(sim::makeReceiverDevice(config));
  const std::string path = r.u.bus().plug(MakerVendorId, 0x3109, receiver);
  r.u.dlg.beginDialog();
  const sim::SampleImage image = sim::sampleImageFor("receiver");
  r.u.files().add(kImagePath, image.file);
  r.click();
  ASSERT_TRUE(r.settle());
  ASSERT_TRUE(receiver->started());
  ASSERT_EQ(r.u.state.imageOpen, 1u);
  ASSERT_EQ(r.u.state.transferPending, 0u);

  r.u.bus().plug(0x1234, 0x0001, std::make_shared<sim::ScriptedModel>());
  ASSERT_TRUE(r.settle());
  EXPECT_EQ(receiver->reportsAfterStart(), 0) << "probed in the middle of its hand-over";
  EXPECT_FALSE(r.u.ui().enabled(ControlId::UpdateButton));
  EXPECT_EQ(r.u.state.imageOpen, 1u);

  // The receiver hands over: the jl device at its port takes the image.
  std::string port;
  for (const HidInterfaceInfo& info : r.u.bus().enumerate()) {
    port = info.path == path ? info.portPath : port;
  }
  r.u.bus().unplug(path);
  r.u.bus().plugAt(port, MakerVendorId, 0x3208, jl);
  ASSERT_TRUE(r.loop.runUntil(
      [&] { return r.u.dlg.outcome().kind == OutcomeKind::Succeeded && !r.u.dlg.workerRunning(); },
      std::chrono::seconds(20)));
  EXPECT_EQ(r.u.ui().fileDialogs().size(), 1u);
  EXPECT_EQ(jl->memory(0, image.onDevice.size()), image.onDevice);
}

// The hint for a silent device and the close question never cover each other: a close asked
// while the hint's box is open leaves the window as it is, and a hint that falls due while the
// user is asked whether to stop comes after the answer.
// A file the front end's check refuses is said to be invalid before any question, in every
// family's worker: the device gets no more than when no file is chosen at all, the run is a
// failure of the image, and the button is back.
TEST(KeepingTheWordTest, AFileTheFrontEndRefusesIsInvalidBeforeAnyQuestion) {
  for (const char* model : {"rom", "rom-0183", "packet", "jl", "jl-boot", "receiver"}) {
    SCOPED_TRACE(model);
    const auto plugged = [model](test::FreshRoad& road) {
      auto device = sim::makeEmulatedDevice(model);
      road.u.bus().plug(device->vendorId, device->productId, device->model);
      road.u.dlg.beginDialog();
      road.u.files().add(kImagePath, sim::sampleImageFor(model).file);
    };
    test::FreshRoad noFile;
    ASSERT_TRUE(clickWithoutAFile(noFile, plugged));

    test::FreshRoad r;
    plugged(r);
    std::vector<std::string> checked;
    r.u.dlg.imageFits = [&checked](const std::string& path) {
      checked.push_back(path);
      return ImageFit::Invalid;
    };
    r.click();
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(checked, std::vector<std::string>{kImagePath});
    expectRefusedBeforeTheQuestion(r, noFile);
  }
}

// Every family's confirmation of its own image declines on Enter when the image is older than
// the unit's firmware or the version it has already (Cancel the default, our note under the
// question), and keeps OK for a newer one: the window is told which button is the default.
TEST(KeepingTheWordTest, AnOlderImageOrAReinstallIsDeclinedByDefault) {
  const struct {
    sim::SampleAge age;
    bool cancelIsDefault;
    const char* note;
  } ages[] = {
      {sim::SampleAge::Newer, false, nullptr},
      {sim::SampleAge::Same, true, "Note: this image is the version the device has already.\n"},
      {sim::SampleAge::Older, true, "Note: this image is older than the device's firmware.\n"},
  };
  for (const std::string& model : sim::emulatedModelNames()) {
    for (const auto& age : ages) {
      SCOPED_TRACE(model + " " + std::to_string(static_cast<int>(age.age)));
      test::FreshRoad r;
      auto device = sim::makeEmulatedDevice(model);
      r.u.bus().plug(device->vendorId, device->productId, device->model);
      r.u.dlg.beginDialog();
      r.u.files().add(kImagePath, sim::sampleImageFor(model, age.age).file);
      r.u.ui().queueAnswer(MessageBoxAnswer::Cancel);
      r.click();
      ASSERT_TRUE(r.settle());
      const auto boxes = r.u.ui().messageBoxes();
      ASSERT_FALSE(boxes.empty());
      const test::MessageBoxRecord& question = boxes.front();
      ASSERT_EQ(question.buttons, MessageBoxButtons::OkCancel) << question.text;
      EXPECT_EQ(question.cancelIsDefault, age.cancelIsDefault) << question.text;
      // Only an older image and a reinstall carry a note on the versions.
      EXPECT_EQ(question.text.find(age.note != nullptr ? age.note : "Note: this image") !=
                    std::string::npos,
                age.note != nullptr)
          << question.text;
    }
  }
}

// An image larger than the device can hold is refused by the windows' check before any
// question, with its reason, in every family: the ROM layouts' 255 blocks, the jl products'
// application area (a receiver hands its image to a jl controller), and the 32-bit address
// space the header's erase address and length reach (the packet protocol's own bound, its
// 4 GiB length, is held by the attempt tests). In the Chinese window the refusals are Chinese.
TEST(KeepingTheWordTest, AnImageLargerThanTheDeviceHoldsIsRefusedBeforeAnyQuestion) {
  const auto jlOf = [](std::uint32_t payload, std::uint32_t eraseAddress = 0x08014000) {
    sim::JlImageRecipe recipe;
    recipe.eraseAddress = eraseAddress;
    recipe.payload.assign(payload, 0x5a);
    return sim::buildJlImage(recipe);
  };
  const auto romOf = [](std::uint32_t blocks, std::uint32_t blockSize) {
    sim::RomImageRecipe recipe;
    recipe.blocks = blocks;
    recipe.blockSize = blockSize;
    recipe.piecesPerBlock = blockSize / 64;
    return sim::buildRomImage(recipe);
  };
  const Bytes romTooLarge = romOf(256, 512);
  const Bytes rom0183TooLarge = romOf(256, 1024);
  const Bytes jlTooLarge = jlOf(kJlLargestPayload + 1);
  const Bytes pastAddressSpace = jlOf(0x2000, 0xFFFFF000);
  const struct {
    const char* model;
    const Bytes* image;
  } cases[] = {
      {"rom", &romTooLarge},     {"rom-0183", &rom0183TooLarge}, {"jl", &jlTooLarge},
      {"jl-boot", &jlTooLarge},  {"receiver", &jlTooLarge},      {"packet", &pastAddressSpace},
      {"jl", &pastAddressSpace},
  };
  for (const bool chinese : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.model) + (chinese ? ", Chinese" : ""));
      const auto plugged = [&](test::FreshRoad& road) {
        if (chinese) {
          road.u.machine.language.set(UiLanguageId::ChinesePrc);
        }
        plugWithTheWindowsCheck(road, c.model);
      };
      test::FreshRoad noFile;
      ASSERT_TRUE(clickWithoutAFile(noFile, plugged));

      test::FreshRoad r;
      plugged(r);
      r.u.files().add(kImagePath, *c.image);
      r.click();
      ASSERT_TRUE(r.settle());
      expectRefusedBeforeTheQuestion(
          r, noFile,
          chinese ? "固件文件太大，设备容纳不下。未向设备发送任何内容。"
                  : "The firmware file is larger than the device can hold. Nothing was sent to "
                    "the device.",
          FailureReason::ImageTooLarge);
    }
  }
  // The largest image a jl product takes is asked about as usual.
  test::FreshRoad r;
  auto device = sim::makeEmulatedDevice("jl");
  r.u.bus().plug(device->vendorId, device->productId, device->model);
  r.u.dlg.beginDialog();
  r.u.dlg.imageFits = [&r](const std::string& path) {
    return imageFitsDevice(r.u.files(), path, r.u.dlg.updateFacts());
  };
  r.u.files().add(kImagePath, jlOf(kJlLargestPayload));
  r.u.ui().queueAnswer(MessageBoxAnswer::Cancel);
  r.click();
  ASSERT_TRUE(r.settle());
  EXPECT_EQ(r.confirmations(), 1);
  EXPECT_EQ(r.u.dlg.outcome(), UpdateOutcome::cancelled());
  // A file no family can use is refused in Chinese in the Chinese window.
  r.u.machine.language.set(UiLanguageId::ChinesePrc);
  r.u.files().add("/images/text.dat", Bytes(100, 'x'));
  r.click("/images/text.dat");
  ASSERT_TRUE(r.settle());
  EXPECT_EQ(r.boxes(), std::vector<std::string>{"固件文件无效！"});
  EXPECT_EQ(r.u.ui().messageBoxes().back().caption, "错误");
}

// A file too short for an image header is refused by the windows' check before any question
// (the prompt would show what the last image left in the header buffer), in every family:
// nothing more reaches the device than with no file at all.
TEST(KeepingTheWordTest, AFileTooShortForAHeaderIsInvalidBeforeAnyQuestion) {
  for (const char* model : {"rom", "rom-0183", "packet", "jl", "jl-boot", "receiver"}) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{10}, kImageHeaderSize - 1}) {
      SCOPED_TRACE(std::string(model) + ", " + std::to_string(length) + " bytes");
      const auto plugged = [model](test::FreshRoad& road) { plugWithTheWindowsCheck(road, model); };
      test::FreshRoad noFile;
      ASSERT_TRUE(clickWithoutAFile(noFile, plugged));

      test::FreshRoad r;
      plugged(r);
      // An image read before leaves its header behind; the short file is still refused.
      Bytes image = sim::sampleImageFor(model).file;
      r.u.files().add(kImagePath, Bytes(image.begin(), image.begin() + length));
      r.click();
      ASSERT_TRUE(r.settle());
      expectRefusedBeforeTheQuestion(r, noFile);
    }
  }
}

// The window's record of a refused file names that file and its hash, not the file of the
// attempt before it.
TEST(KeepingTheWordTest, ARefusedFilesRecordNamesThatFile) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("vantix-refused-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  const std::string historyFile = (folder / "history.jsonl").string();
  {
    test::FreshRoad r;
    auto device = sim::makeEmulatedDevice("rom");
    r.u.bus().plug(device->vendorId, device->productId, device->model);
    r.u.dlg.beginDialog();
    r.u.dlg.imageFits = [&r](const std::string& path) {
      return imageFitsDevice(r.u.files(), path, r.u.dlg.updateFacts());
    };
    history::AttemptWatch watch("window", r.u.dlg.ports, {true, historyFile, ""});
    const Bytes good = sim::sampleImageFor("rom").file;
    const Bytes other = sim::sampleImageFor("packet").file;  // another family's image
    const Bytes tiny(10, 0x5a);
    sim::RomImageRecipe tooMany;
    tooMany.blocks = 256;
    const Bytes large = sim::buildRomImage(tooMany);
    r.u.files().add("/images/good.dat", good);
    r.u.files().add("/images/other.dat", other);
    r.u.files().add("/images/tiny.dat", tiny);
    r.u.files().add("/images/large.dat", large);
    std::size_t shown = 0;
    const auto attempt = [&](const std::string& path) {
      watch.beforeClick(r.u.dlg);
      r.u.ui().queueFile(path);
      r.u.dlg.onUpdateClicked();
      ASSERT_TRUE(r.settle());
      // The boxes as a window tells its watch of them.
      const auto boxes = r.u.ui().messageBoxes();
      for (; shown < boxes.size(); ++shown) {
        watch.noteShown(boxes[shown].text, boxes[shown].buttons == MessageBoxButtons::OkCancel);
      }
      watch.look(r.u.dlg);
    };
    r.u.ui().queueAnswer(MessageBoxAnswer::Cancel);  // the good file is asked about, then left
    attempt("/images/good.dat");
    attempt("/images/other.dat");
    attempt("/images/tiny.dat");
    attempt("/images/large.dat");

    std::vector<history::Record> records;
    history::Reader reader(historyFile);
    reader.forEach([&](history::Record&& record, std::uint64_t) { records.push_back(record); });
    const auto hashOf = [](const Bytes& bytes) {
      Sha256 hash;
      hash.update(bytes);
      return hash.finishHex();
    };
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].outcome, "cancelled");
    EXPECT_EQ(records[0].imageFile, "good.dat");
    const struct {
      const char* file;
      const Bytes* bytes;
      const char* reason;
      const char* message;
    } refused[] = {
        {"other.dat", &other, "invalid_image", "Invalid firmware file!"},
        {"tiny.dat", &tiny, "invalid_image", "Invalid firmware file!"},
        {"large.dat", &large, "image_too_large",
         "The firmware file is larger than the device can hold. Nothing was sent to the device."},
    };
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(refused[i].file);
      const history::Record& record = records[i + 1];
      EXPECT_EQ(record.outcome, "failed");
      EXPECT_EQ(record.reason, refused[i].reason);
      EXPECT_EQ(record.message, refused[i].message);
      EXPECT_EQ(record.imageFile, refused[i].file);
      EXPECT_EQ(record.imageSize, refused[i].bytes->size());
      EXPECT_EQ(record.imageSha256, hashOf(*refused[i].bytes));
    }
  }
  std::filesystem::remove_all(folder);
}

TEST(KeepingTheWordTest, TheSilentDeviceHintAndTheCloseQuestionNeverCoverEachOther) {
  using namespace std::chrono_literals;
  constexpr const char* kHint =
      "The device does not answer. Unplug it and plug it in again: the update goes on when it "
      "is back.";
  const auto silentJl = [](test::FreshRoad& r) {
    auto device = sim::makeEmulatedDevice("jl");
    auto plan = std::make_shared<sim::FaultPlan>(sim::DeviceFault::FallsSilent, 100);
    r.u.bus().plug(device->vendorId, device->productId,
                   std::make_shared<sim::FaultyModel>(device->model, plan, device->vendorId,
                                                      device->productId));
    r.u.dlg.beginDialog();
    r.u.files().add(kImagePath, sim::sampleImageFor("jl").file);
    return plan;
  };
  const auto questions = [](test::FreshRoad& r) {
    int count = 0;
    for (const auto& box : r.u.ui().messageBoxes()) {
      count += box.stopQuestion ? 1 : 0;
    }
    return count;
  };

  {
    SCOPED_TRACE("the user closes while the hint is open");
    test::FreshRoad r;
    silentJl(r);
    std::atomic<int> closed{-1};
    r.u.ui().setMessageBoxHandler([&](const test::MessageBoxRecord& box) {
      if (box.text == kHint) {
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> done = answer->get_future();
        r.loop.post([&, answer] { answer->set_value(r.u.dlg.mayClose()); });
        if (done.wait_for(5s) == std::future_status::ready) {
          closed = done.get() ? 1 : 0;
        }
      }
      return MessageBoxAnswer::Ok;
    });
    r.click();
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(closed, 0) << "the window stays while the hint is open";
    EXPECT_EQ(questions(r), 0);
  }
  {
    SCOPED_TRACE("the hint falls due while the user is asked whether to stop");
    test::FreshRoad r;
    auto plan = silentJl(r);
    std::atomic<bool> asking{false};
    std::atomic<bool> hintWhileAsking{false};
    // Just before the device falls silent, the user asks to close and keeps the question open
    // well past the hint's grace time.
    plan->onReport(99, [&] {
      r.loop.post([&] { r.u.dlg.mayClose(); });
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!asking && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
    });
    r.u.ui().setMessageBoxHandler([&](const test::MessageBoxRecord& box) {
      if (box.stopQuestion) {
        asking = true;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (r.u.clock().now() < 60s && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(1ms);
        }
        asking = false;
        return MessageBoxAnswer::Cancel;
      }
      hintWhileAsking = hintWhileAsking || (box.text == kHint && asking);
      return MessageBoxAnswer::Ok;
    });
    r.click();
    ASSERT_TRUE(r.loop.runUntil([&] { return !r.boxes().empty(); }, 20s));
    EXPECT_FALSE(hintWhileAsking);
    EXPECT_EQ(questions(r), 1);
    EXPECT_GE(r.u.clock().now(), 60s) << "the question stayed open past the grace time";
    EXPECT_EQ(r.boxes(), std::vector<std::string>{kHint}) << "shown after the answer";
    r.u.dlg.dialogEnded();  // the window's end
    r.settle();
  }
}

TEST_F(RoadsTest, JlPathsFromClickToSuccess) {
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(9000);
  std::fill_n(recipe.payload.begin() + 0x34, 4, 0xFF);  // room for the normal firmware's version
  for (const char* name : {"jl", "jl-boot", "jl-normal"}) {
    SCOPED_TRACE(name);
    // The normal firmware writes its version word into that room; the others read the one the
    // image's application keeps there.
    const sim::JlImageRecipe used =
        std::string_view(name) == "jl-normal" ? recipe : sim::keepingItsVersion(recipe);
    QueueDialogLoop freshLoop;
    test::SimUpdater fresh;
    fresh.dlg.setDialogLoop(&freshLoop);
    auto device = sim::makeEmulatedDevice(name);
    fresh.bus().plug(device->vendorId, device->productId, device->model);
    fresh.dlg.beginDialog();
    fresh.files().add("/images/jl.dat", sim::buildJlImage(used));
    fresh.ui().queueFile("/images/jl.dat");
    fresh.dlg.onUpdateClicked();
    ASSERT_TRUE(
        freshLoop.runUntil([&] { return !fresh.dlg.workerRunning(); }, std::chrono::seconds(20)));
    freshLoop.runPending();
    EXPECT_EQ(fresh.ui().messageBoxes().back().text, kSuccess);
    const Bytes held = device->received();
    EXPECT_TRUE(std::equal(recipe.payload.begin(), recipe.payload.begin() + 0x34, held.begin()));
    EXPECT_TRUE(
        std::equal(recipe.payload.begin() + 0x38, recipe.payload.end(), held.begin() + 0x38));
  }
}

TEST_F(RoadsTest, ReceiverStartsTheJlUpdateThatItsReturnResumes) {
  auto device = sim::makeEmulatedDevice("receiver");
  u.bus().plug(device->vendorId, device->productId, device->model);
  u.dlg.beginDialog();
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(5000);
  // The application keeps its version word where the device is asked for it after the update.
  recipe = sim::keepingItsVersion(recipe);
  updateWith(sim::buildJlImage(recipe));
  EXPECT_EQ(u.ui().fileDialogs().size(), 1u) << "the resumed update asks for nothing";
  EXPECT_EQ(successBoxes(), 1);
  EXPECT_TRUE(startsWith(device->received(), recipe.payload));
  EXPECT_FALSE(u.state.imageFile.isOpen());
  EXPECT_EQ(u.state.transferPending, 0u);
}

TEST_F(RoadsTest, InterruptedJlTransferResumesWhenTheDeviceReturns) {
  sim::JlProductConfig config;
  config.stateWord = 0x3013;
  config.words[0x08014034] = 0x110;
  config.leaveAtChunk = 50;
  config.returnsAfterLeaving = true;
  auto device = sim::makeJlDevice(config);
  u.bus().plug(MakerVendorId, 0x3208, device);
  u.dlg.beginDialog();
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(8000);
  // The application keeps its version word where the device is asked for it after the update.
  recipe = sim::keepingItsVersion(recipe);
  updateWith(sim::buildJlImage(recipe));
  EXPECT_EQ(u.ui().fileDialogs().size(), 1u);
  EXPECT_EQ(device->memory(0, recipe.payload.size()), recipe.payload);
}

TEST_F(RoadsTest, AnotherDeviceNeverRestartsAnUpdateThatWaitsForItsDevice) {
  // The jl device stops answering half-way: the transfer waits for the device to come back.
  auto device = sim::makeEmulatedDevice("jl");
  auto plan = std::make_shared<sim::FaultPlan>(sim::DeviceFault::FallsSilent, 100);
  u.bus().plug(
      device->vendorId, device->productId,
      std::make_shared<sim::FaultyModel>(device->model, plan, device->vendorId, device->productId));
  u.dlg.beginDialog();
  u.files().add("/images/firmware.dat", sim::sampleImageFor("jl").file);
  u.ui().queueFile("/images/firmware.dat");
  u.dlg.onUpdateClicked();
  settle();
  ASSERT_TRUE(plan->struck());
  ASSERT_EQ(u.state.transferPending, 1u);
  // Connected and silent, it does not leave by itself: after a grace time the user is told
  // what brings it back.
  ASSERT_EQ(otherBoxes().size(), 1u);
  EXPECT_EQ(otherBoxes()[0],
            "The device does not answer. Unplug it and plug it in again: the update goes on when "
            "it is back.");
  EXPECT_GE(u.clock().now(), std::chrono::seconds(8));

  // A mouse is plugged in: our device has not left, so nothing starts again, and the update's
  // words stay as they are: the image is not offered to a later click without a question.
  const std::string ours = u.bus().paths().at(0);
  u.bus().plug(0x1234, 0x0001, std::make_shared<sim::ScriptedModel>());
  settle();
  EXPECT_EQ(u.dlg.workerStarts(), 1u);
  EXPECT_EQ(u.ui().fileDialogs().size(), 1u);
  EXPECT_EQ(successBoxes(), 0);
  EXPECT_EQ(u.state.transferPending, 1u);
  EXPECT_FALSE(buttonEnabled());

  // Closing asks first, since the update waits for its device; Cancel keeps the window.
  u.ui().queueAnswer(MessageBoxAnswer::Cancel);
  EXPECT_FALSE(u.dlg.mayClose());
  EXPECT_FALSE(u.ui().messageBoxes().back().closedByItself);
  EXPECT_EQ(u.state.idleFlag, 0u);

  // Our device is plugged out and in again at its port, answering again: the update goes on
  // with the image confirmed before, to its end.
  std::string port;
  for (const HidInterfaceInfo& info : u.bus().enumerate()) {
    port = info.path == ours ? info.portPath : port;
  }
  u.bus().unplug(ours);
  auto fresh = sim::makeEmulatedDevice("jl");
  u.bus().plugAt(port, fresh->vendorId, fresh->productId, fresh->model);
  ASSERT_TRUE(runUntil([&] { return successBoxes() > 0 && !u.dlg.workerRunning(); }));
  EXPECT_EQ(u.dlg.workerStarts(), 2u);
  EXPECT_EQ(u.ui().fileDialogs().size(), 1u);
}

TEST_F(RoadsTest, ClosingDuringAnUpdateThatIgnoresTheStopRequestEndsCleanly) {
  // A ROM update does not obey the stop request: the dialog ends anyway, the link closes,
  // and the worker ends without touching anything that is gone.
  auto device = std::make_shared<sim::RomDevice>();
  u.bus().plug(MakerVendorId, 0x3209, device);
  u.dlg.beginDialog();
  u.files().add("/images/rom.dat", sim::buildRomImage(sim::RomImageRecipe{}));
  u.ui().queueFile("/images/rom.dat");
  u.dlg.onUpdateClicked();
  EXPECT_TRUE(u.dlg.mayClose());
  u.dlg.dialogEnded();
  // The fixture's destruction joins the worker; sanitizers check the rest.
}

TEST_F(RoadsTest, ClosingDuringAPacketUpdateStopsItsWorker) {
  // After its identity the device only chatters (a frame the host passes over, for every
  // report): the transfer never moves and never falls silent, so only the stop request ends it.
  auto packet = std::make_shared<sim::PacketDevice>();
  int reports = 0;
  auto device = std::make_shared<sim::ScriptedModel>(
      [&](std::span<const std::uint8_t> report, sim::DeviceEndpoint& endpoint) {
        if (++reports <= 3) {
          packet->onOutputReport(report, endpoint);
        } else {
          endpoint.sendInput(std::array<std::uint8_t, 5>{4, 0x00, 0x04, 0x00, 0x00});
        }
      });
  u.bus().plug(MakerVendorId, 0x5750, device);
  u.dlg.beginDialog();
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(300);
  u.files().add("/images/p.dat", sim::buildJlImage(recipe));
  u.ui().queueFile("/images/p.dat");
  u.dlg.onUpdateClicked();
  ASSERT_TRUE(u.clock().waitFor([&] { return u.ui().messageBoxes().size() >= 1; },
                                std::chrono::seconds(5)));
  u.ui().queueAnswer(MessageBoxAnswer::Cancel);
  EXPECT_FALSE(u.dlg.mayClose());
  EXPECT_TRUE(u.dlg.workerRunning());
  const auto before = u.clock().now();
  EXPECT_TRUE(u.dlg.mayClose());
  EXPECT_FALSE(u.dlg.workerRunning());
  EXPECT_LE(u.clock().now() - before, std::chrono::milliseconds(1000));
}

/// The machine's bus as one dialog sees it, with a hold: once armed, the next interface the
/// dialog's thread opens is held open until `hold` returns.
class HeldOpensBus final : public HidBus {
 public:
  HeldOpensBus(HidBus& inner, std::thread::id dialogThread)
      : inner_(inner), dialogThread_(dialogThread) {}
  std::vector<HidInterfaceInfo> enumerate() override { return inner_.enumerate(); }
  std::unique_ptr<HidHandle> open(const std::string& path, HidAccess access) override {
    std::unique_ptr<HidHandle> handle = inner_.open(path, access);
    if (handle && std::this_thread::get_id() == dialogThread_ && armed_.exchange(false)) {
      hold_();
    }
    return handle;
  }
  /// `hold` is set before the hold is armed, and read only by the thread that disarms it.
  void arm(std::function<void()> hold) {
    hold_ = std::move(hold);
    armed_ = true;
  }

 private:
  HidBus& inner_;
  const std::thread::id dialogThread_;
  std::function<void()> hold_;
  std::atomic<bool> armed_{false};
};

// A mouse plugged in while the receiver's file dialog is open; the dialog's search for it finds
// the receiver, and the worker ends (its start request has switched the receiver over) before
// that search is done. The arrival must not be taken as the receiver coming back as itself:
// the worker's end decides, with a search of its own, and the hand-over goes on to success.
TEST(ArrivalRaceTest, AnArrivalWhoseSearchOutlivesTheWorkerLeavesTheHandOverToTheWorkersEnd) {
  QueueDialogLoop loop;
  test::SimMachine m;
  HeldOpensBus bus(m.bus, std::this_thread::get_id());
  UpdateState state;
  Ports ports{bus, m.bus, m.clock, m.debug, m.language, m.frontEnd, m.files};
  UpdateDialog dlg(ports, state);
  dlg.setDialogLoop(&loop);
  auto device = sim::makeEmulatedDevice("receiver");
  m.bus.plug(device->vendorId, device->productId, device->model);
  dlg.beginDialog();
  loop.runPending();
  const sim::SampleImage image = sim::sampleImageFor("receiver");
  m.files.add("/images/firmware.dat", image.file);

  m.ui.setFileDialogHandler([&](const FileDialogRequest&) -> std::optional<std::string> {
    // The worker tells the clock when it ends.
    bus.arm([&] { m.clock.waitFor([&] { return !dlg.workerRunning(); }, std::chrono::hours(1)); });
    m.bus.plug(0x1234, 0x0001, std::make_shared<sim::ScriptedModel>());
    return "/images/firmware.dat";
  });
  // The boxes as the user interface recorded them (the worker shows them on its thread).
  const auto boxesOtherThanTheQuestion = [&] {
    std::vector<std::string> texts;
    for (const test::MessageBoxRecord& box : m.ui.messageBoxes()) {
      if (box.buttons != MessageBoxButtons::OkCancel) {
        texts.push_back(box.text);
      }
    }
    return texts;
  };

  dlg.onUpdateClicked();
  loop.runUntil([&] { return !boxesOtherThanTheQuestion().empty() && !dlg.workerRunning(); },
                std::chrono::seconds(20));
  loop.runPending();

  EXPECT_EQ(boxesOtherThanTheQuestion(), std::vector<std::string>{kSuccess});
  EXPECT_EQ(dlg.workerStarts(), 2u) << "the receiver's worker, then the resumed jl update";
  EXPECT_TRUE(device->received().size() >= image.onDevice.size() &&
              std::equal(image.onDevice.begin(), image.onDevice.end(), device->received().begin()));
}

}  // namespace
}  // namespace vantix
