// SPDX-License-Identifier: MIT
// The step after a success: the device is found again and asked its version by its family;
// the verdict says whether the device holds the image.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "app/dialog_loop.h"
#include "app/verify_version.h"
#include "common/bytes.h"
#include "device/family_table.h"
#include "session/image_facts.h"
#include "sim/image_builder.h"
#include "sim/rom_device.h"
#include "sim/rom_image_builder.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// A ROM image of version 1.12 whose application keeps `appVersion` (digit-coded).
Bytes romImageKeeping(std::uint16_t appVersion) {
  sim::RomImageRecipe recipe;
  recipe.data = sim::patternPayload(std::size_t{recipe.blocks} * recipe.blockSize, 1);
  writeLe16(recipe.data, sim::kRomAppVersionOffset, appVersion);
  return sim::buildRomImage(recipe);
}

struct VerifyCase {
  const char* name;
  std::uint16_t product;
  Bytes image;
  bool unplugAfter;  ///< the device is gone when it is asked again
  Verification verdict;
  std::optional<std::string> told;
};

TEST(VerifyAfterSuccessTest, TheVerdictFollowsWhatTheDeviceTellsOrCannotTell) {
  const VerifyCase cases[] = {
      {"holds the image", 0x3209, romImageKeeping(0x0112), false, Verification::Verified, "1.12"},
      {"keeps another version", 0x3209, romImageKeeping(0x0110), false, Verification::Differs,
       "1.10"},
      {"gone after the update", 0x3209, romImageKeeping(0x0112), true, Verification::Unread,
       std::nullopt},
      // The 320A answers from its boot loader, which keeps the version it told before.
      {"answers from its boot loader", 0x320A, romImageKeeping(0x0112), false,
       Verification::CannotTell, std::nullopt},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    QueueDialogLoop loop;
    test::SimUpdater u;
    u.dlg.setDialogLoop(&loop);
    const std::string path =
        u.bus().plug(MakerVendorId, c.product, std::make_shared<sim::RomDevice>());
    u.dlg.OnInitDialog();
    u.files().add("/images/rom.dat", c.image);
    u.ui().queueFile("/images/rom.dat");
    u.dlg.onUpdateClicked();
    ASSERT_TRUE(loop.runUntil([&] { return !u.dlg.workerRunning(); }, std::chrono::seconds(20)));
    loop.runPending();
    ASSERT_EQ(u.dlg.outcome().kind, OutcomeKind::Succeeded);
    if (c.unplugAfter) {
      u.bus().unplug(path);
    }

    const VerifiedVersion verified =
        verifyAfterSuccess(u.dlg, readImageFacts(u.files(), "/images/rom.dat"));
    EXPECT_EQ(verified.verdict, c.verdict);
    EXPECT_EQ(verified.image.text(), "1.12");
    EXPECT_EQ(verified.device ? std::optional(verified.device->text()) : std::nullopt, c.told);
  }
}

/// A worker that waits until the test lets it go, then runs `heldUpdate`.
std::shared_future<void> heldUntil;
WorkerRoutine heldUpdate = nullptr;
int heldWorker(UpdateSession& session) {
  heldUntil.wait_for(std::chrono::seconds(20));
  return heldUpdate(session);
}

// The windows' look at their verified line after each thing their dialog handled: nothing while
// a worker runs (even one that started as the last one's end was handled), each worker end
// once, a success as the line of what the device told, any other end as the line taken away.
TEST(VerifiedLineAfterWorkerTest, EachWorkerEndIsLookedAtOnce) {
  QueueDialogLoop loop;
  test::SimUpdater u;
  u.dlg.setDialogLoop(&loop);
  u.bus().plug(MakerVendorId, 0x3209, std::make_shared<sim::RomDevice>());
  u.dlg.OnInitDialog();
  u.files().add("/images/rom.dat", romImageKeeping(0x0112));
  unsigned looked = u.dlg.workerEnds();
  EXPECT_EQ(verifiedLineAfterWorker(u.dlg, looked).change, VerifiedLine::Change::Keep);
  const auto runToTheEnd = [&] {
    ASSERT_TRUE(loop.runUntil([&] { return !u.dlg.workerRunning(); }, std::chrono::seconds(20)));
    loop.runPending();
  };

  u.dlg.onUpdateClicked();  // the file dialog is closed without a file
  runToTheEnd();
  std::promise<void> letGo;
  heldUntil = letGo.get_future().share();
  heldUpdate = u.dlg.chooseWorker();
  u.ui().queueFile("/images/rom.dat");
  u.dlg.startWorker(heldWorker);
  EXPECT_EQ(verifiedLineAfterWorker(u.dlg, looked).change, VerifiedLine::Change::Keep);
  letGo.set_value();
  runToTheEnd();
  const VerifiedLine shown = verifiedLineAfterWorker(u.dlg, looked);
  EXPECT_EQ(shown.change, VerifiedLine::Change::Show);
  EXPECT_EQ(shown.verified.verdict, Verification::Verified);
  EXPECT_EQ(shown.text, "now 1.12, verified");
  EXPECT_EQ(verifiedLineAfterWorker(u.dlg, looked).change, VerifiedLine::Change::Keep);

  u.dlg.onUpdateClicked();
  runToTheEnd();
  EXPECT_EQ(verifiedLineAfterWorker(u.dlg, looked).change, VerifiedLine::Change::Hide);
  EXPECT_EQ(verifiedLineAfterWorker(u.dlg, looked).change, VerifiedLine::Change::Keep);
}

}  // namespace
}  // namespace vantix
