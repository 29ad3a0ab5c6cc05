// SPDX-License-Identifier: MIT
// Every family's whole road through the dialog: start-up (discovery and probe), the click,
// the worker, the device leaving and coming back, and the end, on the emulated device models.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/bytes.h"
#include "controller_fixture.h"
#include "device/family_table.h"
#include "sim/emulated_models.h"
#include "sim/fault_injection.h"
#include "sim/handover_device.h"
#include "sim/image_builder.h"
#include "sim/jl_device.h"
#include "sim/packet_device.h"
#include "sim/receiver_device.h"
#include "sim/rom_device.h"
#include "sim/rom_image_builder.h"
#include "sim/sample_images.h"
#include "sim/scripted_model.h"
#include "sim/sim_machine.h"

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
    u.dlg.OnUsbUpdate();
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
    sim::SimUpdater fresh;
    fresh.dlg.setDialogLoop(&freshLoop);
    const auto device = sim::makeEmulatedDevice(name);
    fresh.bus().plug(device->vendorId, device->productId, device->model);
    fresh.ui().enableControl(ControlId::UpdateButton, false);
    fresh.dlg.OnInitDialog();
    freshLoop.runPending();
    EXPECT_NE(fresh.state.deviceVersion, kVersionUnknown);
    EXPECT_TRUE(fresh.ui().enabled(ControlId::UpdateButton));
  }
}

TEST_F(RoadsTest, RomFamilyFromClickToSuccess) {
  for (const std::uint16_t product : {0x3209, 0x320A}) {
    SCOPED_TRACE(product);
    QueueDialogLoop freshLoop;
    sim::SimUpdater fresh;
    fresh.dlg.setDialogLoop(&freshLoop);
    auto device = std::make_shared<sim::RomDevice>();
    fresh.bus().plug(MakerVendorId, product, device);
    fresh.dlg.OnInitDialog();
    const Bytes image = sim::buildRomImage(sim::RomImageRecipe{});
    fresh.files().add("/images/rom.dat", image);
    fresh.ui().queueFile("/images/rom.dat");
    fresh.dlg.OnUsbUpdate();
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
    sim::SimUpdater fresh;
    fresh.dlg.setDialogLoop(&freshLoop);
    auto device = std::make_shared<sim::PacketDevice>();
    fresh.bus().plug(vendor, 0x5750, device);
    fresh.dlg.OnInitDialog();
    EXPECT_EQ(fresh.state.deviceVersion, 0x110u);
    fresh.files().add("/images/p.dat", sim::buildJlImage(recipe));
    fresh.ui().queueFile("/images/p.dat");
    fresh.dlg.OnUsbUpdate();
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
  u.dlg.OnInitDialog();
  EXPECT_EQ(u.state.deviceVersion, kVersionUnknown) << "no boot loader came";
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(200);
  updateWith(sim::buildJlImage(recipe));
  EXPECT_EQ(device->packet.image(), recipe.payload);
}

TEST_F(RoadsTest, HandOverThenPacketUpdateOfTheBootLoader) {
  auto device = sim::makeEmulatedDevice("handover");
  u.bus().plug(device->vendorId, device->productId, device->model);
  u.dlg.OnInitDialog();
  loop.runPending();  // the loader's arrival: probed again as a default-family device
  EXPECT_EQ(u.state.deviceVersion, 0x110u);
  EXPECT_EQ(u.state.fam2007, 0u);
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(700);
  updateWith(sim::buildJlImage(recipe));
  EXPECT_EQ(device->received(), recipe.payload);
}

TEST_F(RoadsTest, JlPathsFromClickToSuccess) {
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(9000);
  std::fill_n(recipe.payload.begin() + 0x34, 4, 0xFF);  // room for the normal firmware's version
  for (const char* name : {"jl", "jl-boot", "jl-normal"}) {
    SCOPED_TRACE(name);
    QueueDialogLoop freshLoop;
    sim::SimUpdater fresh;
    fresh.dlg.setDialogLoop(&freshLoop);
    auto device = sim::makeEmulatedDevice(name);
    fresh.bus().plug(device->vendorId, device->productId, device->model);
    fresh.dlg.OnInitDialog();
    fresh.files().add("/images/jl.dat", sim::buildJlImage(recipe));
    fresh.ui().queueFile("/images/jl.dat");
    fresh.dlg.OnUsbUpdate();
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
  u.dlg.OnInitDialog();
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(5000);
  updateWith(sim::buildJlImage(recipe));
  EXPECT_EQ(u.ui().fileDialogs().size(), 1u) << "the resumed update asks for nothing";
  EXPECT_EQ(successBoxes(), 1);
  EXPECT_TRUE(startsWith(device->received(), recipe.payload));
  EXPECT_FALSE(u.state.imageFile.IsOpen());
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
  u.dlg.OnInitDialog();
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(8000);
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
  u.dlg.OnInitDialog();
  u.files().add("/images/firmware.dat", sim::sampleImageFor("jl").file);
  u.ui().queueFile("/images/firmware.dat");
  u.dlg.OnUsbUpdate();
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
  EXPECT_FALSE(u.dlg.OnClose());
  EXPECT_FALSE(u.ui().messageBoxes().back().closedByItself);
  EXPECT_EQ(u.state.idleFlag, 0u);

  // Our device is plugged out and in again, answering again: the update goes on with the
  // image confirmed before, to its end.
  u.bus().unplug(ours);
  auto fresh = sim::makeEmulatedDevice("jl");
  u.bus().plug(fresh->vendorId, fresh->productId, fresh->model);
  ASSERT_TRUE(runUntil([&] { return successBoxes() > 0 && !u.dlg.workerRunning(); }));
  EXPECT_EQ(u.dlg.workerStarts(), 2u);
  EXPECT_EQ(u.ui().fileDialogs().size(), 1u);
}

TEST_F(RoadsTest, ClosingDuringAnUpdateThatIgnoresTheStopRequestEndsCleanly) {
  // A ROM update does not obey the stop request: the dialog ends anyway, the link closes,
  // and the worker ends without touching anything that is gone.
  auto device = std::make_shared<sim::RomDevice>();
  u.bus().plug(MakerVendorId, 0x3209, device);
  u.dlg.OnInitDialog();
  u.files().add("/images/rom.dat", sim::buildRomImage(sim::RomImageRecipe{}));
  u.ui().queueFile("/images/rom.dat");
  u.dlg.OnUsbUpdate();
  EXPECT_TRUE(u.dlg.OnClose());
  u.dlg.EndDialog();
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
  u.dlg.OnInitDialog();
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(300);
  u.files().add("/images/p.dat", sim::buildJlImage(recipe));
  u.ui().queueFile("/images/p.dat");
  u.dlg.OnUsbUpdate();
  ASSERT_TRUE(u.clock().waitFor([&] { return u.ui().messageBoxes().size() >= 1; },
                                std::chrono::seconds(5)));
  u.ui().queueAnswer(MessageBoxAnswer::Cancel);
  EXPECT_FALSE(u.dlg.OnClose());
  EXPECT_TRUE(u.dlg.workerRunning());
  const auto before = u.clock().now();
  EXPECT_TRUE(u.dlg.OnClose());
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
  sim::SimMachine m;
  HeldOpensBus bus(m.bus, std::this_thread::get_id());
  UpdateState state;
  Ports ports{bus, m.bus, m.clock, m.debug, m.language, m.ui, m.files};
  CUpdateDlg dlg(ports, state);
  dlg.setDialogLoop(&loop);
  auto device = sim::makeEmulatedDevice("receiver");
  m.bus.plug(device->vendorId, device->productId, device->model);
  dlg.OnInitDialog();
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
    for (const sim::MessageBoxRecord& box : m.ui.messageBoxes()) {
      if (box.buttons != MessageBoxButtons::OkCancel) {
        texts.push_back(box.text);
      }
    }
    return texts;
  };

  dlg.OnUsbUpdate();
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
