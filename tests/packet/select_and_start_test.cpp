// SPDX-License-Identifier: MIT
// The packet image selection and its start request.
#include "packet/select_and_start.h"
#include "packet/packet_context.h"

#include <gtest/gtest.h>

#include "packet_bench.h"
#include "session/framing.h"

namespace vantix::packet_test {
namespace {

TEST(selectImageAndStart, HeaderIsShownAndAnnouncedWhole) {
  PacketBench b;
  const Bytes payload = sim::patternPayload(0x1000);
  const Bytes file =
      b.offerImage(imageRecipe(0x0089, payload, -1, 2));  // 1.37, the floor of this identity
  ASSERT_EQ(hex(slice(file, 0, 12)), "89 00 02 00 00 40 01 08 00 10 00 00");

  b.runWorker();

  EXPECT_EQ(b.boxTexts().at(0),
            "New firmware 1.37 beta2 and current is 2.72\n"
            "\nNote: this image is older than the device's firmware.\n");
  const auto frames = b.device->hostFrames();
  ASSERT_GE(frames.size(), 2u);
  // The start request carries the whole 28-byte header, beginning with the three words.
  EXPECT_EQ(hex(frames[1]), hex(commandFrame(kCmdStartRequest, slice(file, 0, 28))));
  EXPECT_EQ(hex(b.device->startRequest()), hex(slice(file, 0, 28)));
  EXPECT_TRUE(b.u.debug().contains("desVersion is 131209\n"));  // 0x00020089
  EXPECT_EQ(b.u.dlg.imageVersion, 0x00020089u);
  EXPECT_EQ(b.u.dlg.imageParam, 0x08014000u);
  EXPECT_EQ(b.u.dlg.imageDataLength, 0x1000u);
  EXPECT_EQ(b.device->image(), payload);
  EXPECT_TRUE(b.device->finished());
  EXPECT_EQ(b.transferProgress().size(), 0x1000u / 32);  // every block but the first, then 0
}

// The jl paths' selection: no floor, no check of the payload, no start request.
TEST(selectImageAndStart, TheHeaderImageSelectionAnnouncesNothing) {
  PacketBench b;
  packetContext(b.u.dlg).identityCode = 0x0105;  // would ask for 1.37 at least
  packetContext(b.u.dlg).identitySubCode = 1;
  b.offerImage(imageRecipe(100, {}, 0, 7));

  EXPECT_EQ(selectHeaderImage(b.u.dlg), 1);

  EXPECT_EQ(b.boxTexts(),
            std::vector<std::string>{"New firmware 1.00 beta7 and current is 2.72\n"
                                     "\nNote: this image is older than the device's firmware.\n"});
  EXPECT_TRUE(b.u.bus().hostReports().empty());
  EXPECT_EQ(b.u.state.transferStage, 3u);
  EXPECT_EQ(b.u.dlg.link.readTimeout(), 10u);
  EXPECT_EQ(b.u.dlg.imageVersion, 0x00070064u);
  EXPECT_EQ(b.u.files().openFiles(), 0);
}

TEST(selectImageAndStart, CancelAndNoFileGiveZeroAndAnnounceNothing) {
  {
    PacketBench b;
    b.offerImage(imageRecipe(200, sim::patternPayload(32)));
    b.u.ui().queueAnswer(MessageBoxAnswer::Cancel);
    EXPECT_EQ(selectImageAndStart(b.u.dlg, kTransportHid), 0);
    EXPECT_TRUE(b.u.debug().contains("MessageBox == IDCANCEL\n"));
    EXPECT_EQ(b.u.dlg.link.readTimeout(), 200u);
    EXPECT_TRUE(b.u.bus().hostReports().empty());
  }
  {
    PacketBench b;  // the file dialog is closed without a file
    EXPECT_EQ(selectImageAndStart(b.u.dlg, kTransportHid), 0);
    EXPECT_TRUE(b.u.ui().messageBoxes().empty());
    EXPECT_TRUE(b.u.bus().hostReports().empty());
  }
}

}  // namespace
}  // namespace vantix::packet_test
