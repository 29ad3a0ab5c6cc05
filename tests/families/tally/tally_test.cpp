// SPDX-License-Identifier: MIT
// The tally family, registered by this test alone, is served end to end: found, asked, listed,
// its images told from others', updated through the dialog, and a silent device fails.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/device_survey.h"
#include "app/dialog_loop.h"
#include "device/device_table.h"
#include "families/registry.h"
#include "sim/image_builder.h"
#include "support/sim_updater.h"
#include "tally_family.h"

namespace vantix::tally {
namespace {

// Runs the family against an emulated device on a simulated bus. start() plugs the device in
// before it opens the dialog, update() hands over an image and waits for the worker, and the tests
// then compare what the user was shown with what the device holds. The last test needs no dialog:
// it surveys the bus and checks image heads directly.
constexpr const char* kSuccess = "\n Firmware upgraded! \n";

class TallyTest : public ::testing::Test {
 protected:
  void SetUp() override { registerTally(); }

  /// Plugs a tally device and starts the dialog.
  std::shared_ptr<TallyDevice> start(test::SimUpdater& u, QueueDialogLoop& loop) {
    auto device = std::make_shared<TallyDevice>(0x0069);
    u.dlg.setDialogLoop(&loop);
    u.bus().plug(MakerVendorId, kProductId, device);
    u.dlg.beginDialog();
    return device;
  }
  /// Picks and confirms `image`, clicks, and runs the dialog until the worker has ended.
  static void update(test::SimUpdater& u, QueueDialogLoop& loop,
                     const std::vector<std::uint8_t>& image) {
    // The file and the picker's answer have to be in place before the click that asks for them.
    u.files().add("/images/tally.dat", image);
    u.ui().queueFile("/images/tally.dat");
    u.dlg.onUpdateClicked();
    // Equal counts mean that no worker is still running, not that the update succeeded, so each
    // test checks the outcome itself.
    ASSERT_TRUE(loop.runUntil([&] { return u.dlg.workerEnds() == u.dlg.workerStarts(); },
                              std::chrono::seconds(20)));
  }
};

TEST_F(TallyTest, AskedAndUpdatedThroughTheDialog) {
  QueueDialogLoop loop;
  test::SimUpdater u;
  const auto device = start(u, loop);
  EXPECT_EQ(familyOf(u.dlg.probedUnit()).name(), "tally");
  EXPECT_EQ(u.state.deviceVersion, 0x0069u);
  EXPECT_TRUE(u.ui().enabled(ControlId::UpdateButton));

  const std::vector<std::uint8_t> payload = sim::patternPayload(300, 5);
  update(u, loop, buildImage(0x0070, payload));
  ASSERT_FALSE(u.ui().messageBoxes().empty());
  // Versions count hundredths: 0x0070 is 112, shown as 1.12, and 0x0069 is 105, shown as 1.05.
  EXPECT_EQ(u.ui().messageBoxes().front().text, "New firmware 1.12 and current is 1.05\n");
  EXPECT_EQ(u.ui().messageBoxes().back().text, kSuccess);
  EXPECT_EQ(u.dlg.outcome().kind, OutcomeKind::Succeeded);
  EXPECT_EQ(device->memory(), payload);
  EXPECT_TRUE(device->finished());
}

TEST_F(TallyTest, ASilentDeviceFailsAndIsNeverCalledUpdated) {
  QueueDialogLoop loop;
  test::SimUpdater u;
  const auto device = start(u, loop);
  // 300 bytes make six pieces of at most 56; the third gets no answer, so the closing sum is never
  // sent and finished() stays false.
  device->silentAfterPieces = 2;
  update(u, loop, buildImage(0x0070, sim::patternPayload(300, 5)));
  EXPECT_EQ(u.dlg.outcome().kind, OutcomeKind::Failed);
  EXPECT_EQ(u.dlg.outcome().reason, FailureReason::DeviceSilent);
  EXPECT_NE(u.ui().messageBoxes().back().text, kSuccess);
  EXPECT_FALSE(device->finished());
}

TEST_F(TallyTest, ListedAndItsImagesToldFromOthers) {
  test::SimMachine machine;
  machine.bus.plug(MakerVendorId, kProductId, std::make_shared<TallyDevice>(0x0069));
  const std::vector<SurveyedDevice> devices = surveyDevices(machine.ports);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].kind, "tally_counter");
  EXPECT_EQ(devices[0].version, "1.05");
  EXPECT_TRUE(devices[0].ready);

  ImageFacts tally;
  const std::vector<std::uint8_t> bytes = buildImage(0x0070, sim::patternPayload(100, 1));
  // The image is 12 + 100 = 112 bytes. The head takes only its first kImageHeadSize bytes, while
  // length keeps the full size, which match() compares with the payload length in the header.
  std::copy_n(bytes.begin(), kImageHeadSize, tally.head.begin());
  tally.headRead = kImageHeadSize;
  tally.length = bytes.size();
  EXPECT_EQ(fitFor(tally, tallyFamily(), 0), ImageFit::Fits);
  EXPECT_EQ(fitFor(tally, *familyNamed("rom"), 0), ImageFit::WrongFamily);
  EXPECT_EQ(familiesFor(tally), std::vector<const ProtocolFamily*>{&tallyFamily()});

  ImageFacts other = tally;
  // The length still agrees with the header, so the changed mark alone decides the result.
  other.head[0] = 'X';  // no longer the tally format, and no other family's
  EXPECT_EQ(fitFor(other, tallyFamily(), 0), ImageFit::Invalid);
}

}  // namespace
}  // namespace vantix::tally
