// SPDX-License-Identifier: MIT
// The abacus family's readiness rule, through the dialog: a locked abacus found by a look at
// the devices is not offered on the button, whichever change finds it; an unlocked one is.
#include <gtest/gtest.h>

#include <memory>

#include "abacus_family.h"
#include "app/dialog_loop.h"
#include "device/device_table.h"
#include "families/registry.h"
#include "sim/emulated_models.h"
#include "support/sim_updater.h"

namespace vantix::abacus {
namespace {

class AbacusTest : public ::testing::Test {
 protected:
  void SetUp() override { registerAbacus(); }
};

TEST_F(AbacusTest, ALockedAbacusIsNotOfferedByTheChangeThatFindsIt) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    const Readiness expected = locked ? Readiness::DeviceNotReady : Readiness::Ready;
    const auto abacus = [locked] {
      auto device = std::make_shared<AbacusDevice>(0x0069, kNarrowFrame);
      device->locked = locked;
      return device;
    };
    {
      // Plugged in while the dialog is open: its arrival asks it, the device-tree notice
      // after it looks again.
      QueueDialogLoop loop;
      test::SimUpdater u;
      u.dlg.setDialogLoop(&loop);
      u.dlg.beginDialog();
      u.bus().plug(MakerVendorId, kProductId, abacus());
      loop.runPending();
      EXPECT_EQ(familyOf(u.dlg.probedUnit()).name(), "abacus");
      EXPECT_EQ(u.dlg.readiness(), expected);
    }
    {
      // Found when the device asked before it leaves: it is asked then, and the button
      // rule is applied to it.
      QueueDialogLoop loop;
      test::SimUpdater u;
      u.dlg.setDialogLoop(&loop);
      const sim::EmulatedDevice rom = *sim::makeEmulatedDevice("rom");
      const std::string romPath = u.bus().plug(rom.vendorId, rom.productId, rom.model);
      u.bus().plug(MakerVendorId, kProductId, abacus());
      u.dlg.beginDialog();
      loop.runPending();
      ASSERT_EQ(familyOf(u.dlg.probedUnit()).name(), "rom");
      u.bus().unplug(romPath);
      loop.runPending();
      EXPECT_EQ(familyOf(u.dlg.probedUnit()).name(), "abacus");
      EXPECT_EQ(u.dlg.readiness(), expected);
    }
  }
}

}  // namespace
}  // namespace vantix::abacus
