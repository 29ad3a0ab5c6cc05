// SPDX-License-Identifier: MIT
#include "device/discovery.h"

#include <gtest/gtest.h>

#include "device/device_table.h"
#include "sim/scripted_model.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

// Plugs scripted devices into a simulated bus and checks which of them findDevice() accepts, which
// family flags it leaves in the shared update state, and how that state steers later searches.
// Flags gathers the five family flags so that a whole set can be compared at once. The later tests
// cover registration for device notices and the rules for enabling the update button. The order of
// plugging and searching matters throughout, since a search depends on the bus order and on flags
// left by an earlier one.
struct Flags {
  int fam3208, fam3209, fam2007, fam320A, fam3109;
  bool operator==(const Flags&) const = default;
};

Flags flagsOf(const UpdateState& s) {
  return {static_cast<int>(s.fam3208.load()), static_cast<int>(s.fam3209.load()),
          static_cast<int>(s.fam2007.load()), static_cast<int>(s.fam320A.load()),
          static_cast<int>(s.fam3109.load())};
}

// A scripted model given no script: these tests look at how a device is found, not at what it
// answers.
std::shared_ptr<sim::DeviceModel> silent() {
  return std::make_shared<sim::ScriptedModel>();
}

class DiscoveryTest : public ::testing::Test {
 protected:
  // `u` must stay declared before `hid`, because members are initialised in this order and the
  // reference is taken from inside `u`.
  test::SimUpdater u;
  DeviceLink& hid = u.dlg.link;
};

struct FamilyCase {
  std::uint16_t vendor;
  std::uint16_t product;
  bool accepted;
  Flags flags;
};

TEST_F(DiscoveryTest, FamilyTableSetsTheFlagsOfEachProduct) {
  // The vendor and product are matched as a pair: 0x3209 is accepted under MakerVendorId but not
  // under 0x0483. In the rejected rows the flags are mere placeholders, as those rows are checked
  // against the flags set before the search.
  const FamilyCase cases[] = {
      {0x0483, 0x5750, true, {0, 0, 0, 0, 0}},
      {MakerVendorId, 0x5750, true, {0, 0, 0, 0, 0}},
      {MakerVendorId, 0x3208, true, {1, 0, 0, 0, 0}},
      {MakerVendorId, 0x3209, true, {0, 1, 0, 0, 0}},
      {MakerVendorId, 0x320A, true, {0, 1, 1, 1, 0}},
      {MakerVendorId, 0x3109, true, {0, 0, 0, 0, 1}},
      {MakerVendorId, 0x2007, true, {0, 0, 1, 0, 0}},
      {0x0483, 0x3209, false, {}},
      {0x046D, 0x5750, false, {}},
      {MakerVendorId, 0x1234, false, {}},
  };
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.product);
    // A new updater for each row keeps the bus down to one device and stops flags from carrying
    // over; the fixture's own updater is not used here.
    test::SimUpdater fresh;
    // Flags left over from an earlier device are cleared by an accepting search.
    fresh.state.fam3208 = 1;
    // With these two flags preset, the 0x5750 rows must end with all five at zero, and the 0x3208
    // row must keep fam3208 but lose fam3109.
    fresh.state.fam3109 = 1;
    const std::string path = fresh.bus().plug(c.vendor, c.product, silent());
    EXPECT_EQ(fresh.dlg.link.findDevice(), c.accepted ? 1 : 0);
    EXPECT_EQ(fresh.dlg.link.found(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(flagsOf(fresh.state), c.flags);
      EXPECT_EQ(fresh.dlg.link.devicePath(), path);
      EXPECT_TRUE(fresh.debug().contains("m_DevicePath:" + path + "\n"));
    } else {
      EXPECT_EQ(flagsOf(fresh.state), (Flags{1, 0, 0, 0, 1})) << "a failed search keeps the flags";
    }
  }
}

TEST_F(DiscoveryTest, FirstAcceptedInterfaceInEnumerationOrderWins) {
  u.bus().plug(0x046D, 0xC52B, silent());  // a mouse
  // Two acceptable devices with different flags are plugged, so the flags as well as the path show
  // which one was taken.
  const std::string first = u.bus().plug(MakerVendorId, 0x3209, silent());
  u.bus().plug(MakerVendorId, 0x3208, silent());
  EXPECT_EQ(hid.findDevice(), 1);
  EXPECT_EQ(hid.devicePath(), first);
  EXPECT_EQ(flagsOf(u.state), (Flags{0, 1, 0, 0, 0}));
}

TEST_F(DiscoveryTest, InterfaceThatCannotBeOpenedIsPassedOver) {
  const std::string locked = u.bus().plug(MakerVendorId, 0x3209, silent());
  const std::string open = u.bus().plug(MakerVendorId, 0x3109, silent());
  // The locked device comes first on the bus and would win if it could be opened.
  u.bus().setOpenable(locked, false);
  EXPECT_EQ(hid.findDevice(), 1);
  EXPECT_EQ(hid.devicePath(), open);
  // The bus lists it as there but not to be opened, so a front end can say so.
  const auto listed = u.bus().enumerate();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].accessDenied);
  EXPECT_FALSE(listed[1].accessDenied);
}

TEST_F(DiscoveryTest, A2007DeviceIsPassedOverWhileFam2007IsSet) {
  // The steps below build on one another: fam2007 lives in the state and outlasts both the search
  // and the unplugging.
  const std::string knock = u.bus().plug(MakerVendorId, 0x2007, silent());
  EXPECT_EQ(hid.findDevice(), 1);
  EXPECT_EQ(u.state.fam2007, 1u);
  // The same device is not found again while the flag is set...
  EXPECT_EQ(hid.findDevice(), 0);
  EXPECT_EQ(u.state.fam2007, 1u);
  // ...until it comes back as the boot loader, which clears the flag...
  u.bus().unplug(knock);
  const std::string loader = u.bus().plug(0x0483, 0x5750, silent());
  EXPECT_EQ(hid.findDevice(), 1);
  EXPECT_EQ(hid.devicePath(), loader);
  EXPECT_EQ(u.state.fam2007, 0u);
  // ...after which a 2007 device is accepted again.
  u.bus().unplug(loader);
  u.bus().plug(MakerVendorId, 0x2007, silent());
  EXPECT_EQ(hid.findDevice(), 1);
  // A 320A device sets fam2007 too, so a 2007 device that follows it is passed over.
  test::SimUpdater other;
  const std::string dongle = other.bus().plug(MakerVendorId, 0x320A, silent());
  EXPECT_EQ(other.dlg.link.findDevice(), 1);
  other.bus().unplug(dongle);
  other.bus().plug(MakerVendorId, 0x2007, silent());
  EXPECT_EQ(other.dlg.link.findDevice(), 0);
}

// Keeps the notices in order of arrival, so a doubled registration would show up as repeated
// entries.
class CountingSink : public DeviceChangeSink {
 public:
  void postDeviceChange(DeviceChange event) override { events.push_back(event); }
  std::vector<DeviceChange> events;
};

TEST_F(DiscoveryTest, FirstSearchRegistersForNoticesOnceWhateverItFinds) {
  CountingSink sink;
  hid.setNoticeSink(&sink);
  EXPECT_EQ(hid.findDevice(), 0);
  EXPECT_TRUE(hid.notifyRegistered());
  // This second search is the one that could register again; if it did, the single plug below
  // would deliver its two notices twice.
  EXPECT_EQ(hid.findDevice(), 0);
  u.bus().plug(MakerVendorId, 0x3209, silent());
  EXPECT_EQ(sink.events,
            (std::vector<DeviceChange>{DeviceChange::Arrival, DeviceChange::NodesChanged}))
      << "registered once: each notice arrives once";
}

TEST_F(DiscoveryTest, RefreshUpdateButtonFollowsPresencePendingTransferAndVersion) {
  auto& ui = u.ui();
  u.state.deviceVersion = 0x0110;
  u.dlg.refreshUpdateButton();
  EXPECT_FALSE(ui.enabled(ControlId::UpdateButton)) << "no device: disabled";

  u.bus().plug(MakerVendorId, 0x3209, silent());
  // The device is present from here on, so the pending transfer is what holds the button back. It
  // was disabled by the first call, and "left alone" therefore reads as still disabled.
  u.state.transferPending = 1;
  u.dlg.refreshUpdateButton();
  EXPECT_FALSE(ui.enabled(ControlId::UpdateButton)) << "pending transfer: left alone";

  u.state.transferPending = 0;
  u.state.deviceVersion = kVersionUnknown;
  u.dlg.refreshUpdateButton();
  EXPECT_FALSE(ui.enabled(ControlId::UpdateButton)) << "unknown version: left alone";

  // With a device present, no transfer pending and a known version, all three conditions hold at
  // last and the same call enables the button.
  u.state.deviceVersion = 0x0110;
  u.dlg.refreshUpdateButton();
  EXPECT_TRUE(ui.enabled(ControlId::UpdateButton));
}

}  // namespace
}  // namespace vantix
