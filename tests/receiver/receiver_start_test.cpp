// SPDX-License-Identifier: MIT
#include "receiver/receiver_start.h"
#include "jl/jl_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/dialog_loop.h"
#include "common/bytes.h"
#include "device/device_table.h"
#include "jl/jl_update.h"
#include "sim/image_builder.h"
#include "sim/jl_device.h"
#include "sim/receiver_device.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kImagePath = "/images/receiver.dat";

class ReceiverStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver = sim::makeReceiverDevice();
    path = u.bus().plug(receiver->vendorId(), receiver->productId(), receiver);
    ASSERT_EQ(u.dlg.link.findDevice(), 1);
    ASSERT_EQ(u.dlg.link.openDevice(), 1);
    // As the probe of a receiver and the update command leave it.
    u.state.targetKind = 1;
    u.state.gamepadType = 3;
    u.state.deviceVersion = 0x0110;
    u.state.idleFlag = 0;
    u.ui().enableControl(ControlId::UpdateButton, false);

    recipe.version = 0x0105;
    recipe.eraseAddress = 0x08014000;
    recipe.pid = 0x3013;
    recipe.payloadLength = 0x6000;
    recipe.payload = sim::patternPayload(0x6000, 9);
    u.files().add(kImagePath, sim::buildJlImage(recipe));
  }

  test::SimUpdater u;
  std::shared_ptr<sim::ReceiverDevice> receiver;
  std::string path;
  sim::JlImageRecipe recipe;
};

TEST_F(ReceiverStartTest, TheReceiverAnswersTheProbesQueries) {
  Bytes status(64, 0);
  status[0] = 0x31;
  status[1] = 0x04;
  status[3] = 0x01;
  ASSERT_NE(u.dlg.link.writeReport81(status), 0);
  std::array<std::uint8_t, 64> reply{};
  ASSERT_EQ(u.dlg.link.readReport(reply), kReadOk);
  EXPECT_EQ(readLe16(reply, 21), 0x3013);

  Bytes version(64, 0);
  version[0] = 0x05;
  version[2] = 0x21;
  version[3] = 0x01;
  ASSERT_NE(u.dlg.link.writeReport81(version), 0);
  ASSERT_EQ(u.dlg.link.readReport(reply), kReadOk);
  EXPECT_EQ(readLe16(reply, 1), 0x0110);
  EXPECT_EQ(reply[3], 0);
}

TEST_F(ReceiverStartTest, ConfirmedImageStaysOpenAndTheStartRequestGoesOut) {
  u.ui().queueFile(kImagePath);

  EXPECT_EQ(runReceiverStart(u.dlg), 1);

  // The prompt shows the device's type as its beta number.
  EXPECT_EQ(u.ui().messageBoxes().at(0).text,
            "New firmware 2.61 and current is 2.72 beta3\n"
            "\nNote: this image is older than the device's firmware.\n");
  // On the wire exactly 64 bytes: 81 05 00 51 and sixty zeros.
  Bytes expected(64, 0);
  expected[0] = 0x81;
  expected[1] = 0x05;
  expected[3] = 0x51;
  const auto reports = u.bus().hostReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], expected);

  // What the jl update goes on with.
  EXPECT_EQ(u.state.imageOpen, 1u);
  ASSERT_TRUE(u.state.imageFile.isOpen());
  std::array<std::uint8_t, 1> next{};
  EXPECT_EQ(u.state.imageFile.read(next), 1u);
  EXPECT_EQ(next[0], recipe.payload[0]) << "positioned after the header";
  EXPECT_EQ(u.dlg.imageVersion, 0x0105u);
  EXPECT_EQ(u.dlg.imageParam, 0x08014000u);
  EXPECT_EQ(u.dlg.imageDataLength, 0x6000u);
  EXPECT_EQ(u.dlg.imageOffset, 0u);
  EXPECT_EQ(readLe32(u.state.imageFileHeader, 12), 0x3013u);
  EXPECT_EQ(u.dlg.imagePath, kImagePath);
  EXPECT_FALSE(u.ui().enabled(ControlId::UpdateButton));
  EXPECT_EQ(u.state.idleFlag, 0u);

  // The receiver has left and come back as a jl device.
  EXPECT_EQ(receiver->startRequests(), 1);
  const auto present = u.bus().enumerate();
  ASSERT_EQ(present.size(), 1u);
  EXPECT_EQ(present[0].productId, 0x3208);
}

TEST_F(ReceiverStartTest, CancelReleasesTheImageAndKeepsTheHeaderValues) {
  u.ui().queueFile(kImagePath);
  u.ui().queueAnswer(MessageBoxAnswer::Cancel);

  EXPECT_EQ(runReceiverStart(u.dlg), 0);

  EXPECT_TRUE(u.bus().hostReports().empty());
  EXPECT_TRUE(u.ui().enabled(ControlId::UpdateButton));
  EXPECT_FALSE(u.state.imageFile.isOpen());
  EXPECT_EQ(u.state.imageOpen, 0u);
  EXPECT_EQ(u.dlg.imageVersion, 0x0105u);
  EXPECT_EQ(u.dlg.imageDataLength, 0x6000u);
  EXPECT_EQ(u.dlg.imageOffset, 0u);
  EXPECT_EQ(receiver->startRequests(), 0);
}

TEST_F(ReceiverStartTest, NothingToStartEndsTheRunAndGivesTheButtonBack) {
  // The receiver is switched into its other mode only for an image the jl update can send
  // whole; otherwise nothing is sent, the image is let go and the user can try again.
  auto shortFile = sim::buildJlImage(recipe);
  shortFile.pop_back();
  u.files().add("/images/short.dat", shortFile);
  auto empty = recipe;
  empty.payloadLength = 0;
  u.files().add("/images/empty.dat", sim::buildJlImage(empty));
  const struct {
    const char* name;
    std::optional<std::string> file;
    bool unplugged;
    std::vector<std::string> boxes;  // after the prompt, if any
  } cases[] = {
      {"no file chosen", std::nullopt, false, {}},
      {"the file cannot be opened", "/images/missing.dat", false, {}},
      {"a file shorter than its payload",
       "/images/short.dat",
       false,
       {"Firmware update failure\n"}},
      {"an empty payload", "/images/empty.dat", false, {"Firmware update failure\n"}},
      {"a start request that cannot be written", kImagePath, true, {"Firmware update failure\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimUpdater fresh;
    auto device = sim::makeReceiverDevice();
    const std::string at = fresh.bus().plug(device->vendorId(), device->productId(), device);
    ASSERT_EQ(fresh.dlg.link.findDevice(), 1);
    ASSERT_EQ(fresh.dlg.link.openDevice(), 1);
    fresh.state.targetKind = 1;
    fresh.state.deviceVersion = 0x0110;
    fresh.state.idleFlag = 0;
    fresh.ui().enableControl(ControlId::UpdateButton, false);
    fresh.files().add(kImagePath, sim::buildJlImage(recipe));
    fresh.files().add("/images/short.dat", shortFile);
    fresh.files().add("/images/empty.dat", sim::buildJlImage(empty));
    fresh.ui().queueFile(c.file);
    if (c.unplugged) {
      fresh.ui().setMessageBoxHandler([&](const test::MessageBoxRecord&) {
        fresh.bus().unplug(at);  // gone while the prompt was up
        fresh.ui().setMessageBoxHandler(nullptr);
        return MessageBoxAnswer::Ok;
      });
    }

    EXPECT_EQ(runReceiverStart(fresh.dlg), 0);

    EXPECT_EQ(device->startRequests(), 0);
    EXPECT_EQ(fresh.state.imageOpen, 0u);
    EXPECT_FALSE(fresh.state.imageFile.isOpen());
    EXPECT_EQ(fresh.state.idleFlag, 1u);
    EXPECT_EQ(fresh.ui().enabled(ControlId::UpdateButton), !c.unplugged);
    std::vector<std::string> boxes;
    for (const auto& box : fresh.ui().messageBoxes()) {
      if (box.buttons == MessageBoxButtons::Ok) {
        boxes.push_back(box.text);
      }
    }
    EXPECT_EQ(boxes, c.boxes);
  }
}

// The receiver restarts as a controller of one jl product, which takes only an image built for
// it: an image that names another product (or none) is refused before the question, and the
// receiver is not restarted for it.
TEST_F(ReceiverStartTest, AnImageForAnotherProductIsRefusedBeforeTheStartRequest) {
  for (const std::uint32_t pid : {0x3012u, 0x6008u, 0x3209u, 0u}) {
    SCOPED_TRACE(testing::Message() << "image for product 0x" << std::hex << pid);
    test::SimUpdater fresh;
    auto device = sim::makeReceiverDevice();
    fresh.bus().plug(device->vendorId(), device->productId(), device);
    ASSERT_EQ(fresh.dlg.link.findDevice(), 1);
    ASSERT_EQ(fresh.dlg.link.openDevice(), 1);
    fresh.state.targetKind = 1;  // as the probe of a receiver leaves it
    fresh.state.deviceVersion = 0x0110;
    fresh.state.idleFlag = 0;
    fresh.ui().enableControl(ControlId::UpdateButton, false);
    sim::JlImageRecipe other = recipe;
    other.pid = pid;
    fresh.files().add(kImagePath, sim::buildJlImage(other));
    fresh.ui().queueFile(kImagePath);

    EXPECT_EQ(runReceiverStart(fresh.dlg), 0);

    EXPECT_EQ(device->startRequests(), 0);
    EXPECT_TRUE(fresh.bus().hostReports().empty());
    ASSERT_EQ(fresh.ui().messageBoxes().size(), 1u) << "no question";
    EXPECT_EQ(fresh.ui().messageBoxes()[0].text, "文件选择错误，请重试");
    EXPECT_EQ(fresh.dlg.outcome(), UpdateOutcome::failed(FailureReason::WrongImage));
    EXPECT_EQ(fresh.state.imageOpen, 0u);
    EXPECT_EQ(fresh.files().openFiles(), 0);
    EXPECT_EQ(fresh.state.idleFlag, 1u);
    EXPECT_TRUE(fresh.ui().enabled(ControlId::UpdateButton));
  }
}

TEST_F(ReceiverStartTest, TheReturningJlDeviceIsWrittenWithTheImageLeftOpen) {
  QueueDialogLoop loop;
  u.dlg.setDialogLoop(&loop);
  u.ui().queueFile(kImagePath);
  ASSERT_EQ(runReceiverStart(u.dlg), 1);

  // The receiver has left and come back as a jl device: the dialog's own handling of the
  // notices resumes the update with the image left open.
  u.dlg.onDeviceChange(DeviceChange::RemoveComplete);
  u.dlg.onDeviceChange(DeviceChange::Arrival);
  ASSERT_TRUE(loop.runUntil(
      [&] { return !u.dlg.workerRunning() && u.dlg.workerEnds() == u.dlg.workerStarts(); },
      std::chrono::seconds(20)));
  EXPECT_EQ(u.dlg.workerStarts(), 1u);

  auto jl = std::dynamic_pointer_cast<sim::JlProductDevice>(receiver->returnsAs());
  ASSERT_NE(jl, nullptr);
  EXPECT_EQ(jl->memory(0, 0x6000), recipe.payload);
  EXPECT_EQ(u.ui().fileDialogs().size(), 1u) << "no second selection";
  EXPECT_EQ(u.ui().messageBoxes().size(), 2u) << "the receiver's prompt and the success";
  EXPECT_EQ(u.state.imageOpen, 0u);
  EXPECT_EQ(u.state.fam3109, 0u);
  u.dlg.setDialogLoop(nullptr);
}

}  // namespace
}  // namespace vantix
