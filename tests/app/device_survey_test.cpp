// SPDX-License-Identifier: MIT
// The device survey: what each served device is, its version and readiness from the probe,
// nothing asked of a device that would restart or that the user may not open.
#include "app/device_survey.h"

#include <gtest/gtest.h>

#include <string>

#include "families/registry.h"
#include "session/update_state.h"
#include "sim/emulated_models.h"
#include "sim/scripted_model.h"
#include "support/sim_machine.h"

namespace vantix {
namespace {

std::string plugModel(test::SimMachine& machine, const std::string& model) {
  const sim::EmulatedDevice device = *sim::makeEmulatedDevice(model);
  return machine.bus.plug(device.vendorId, device.productId, device.model);
}

TEST(DeviceSurveyTest, EachServedDeviceWithItsKindVersionAndReadiness) {
  test::SimMachine machine;
  plugModel(machine, "rom");
  machine.bus.plug(0x1234, 0x0001, std::make_shared<sim::ScriptedModel>());  // not ours
  plugModel(machine, "jl");
  plugModel(machine, "jl-boot");
  plugModel(machine, "receiver");
  const std::string handOver = plugModel(machine, "handover");
  const std::string locked = plugModel(machine, "packet");
  machine.bus.setOpenable(locked, false);
  plugModel(machine, "rom-0183");
  machine.bus.clearWireLog();

  const std::vector<SurveyedDevice> devices = surveyDevices(machine.ports);
  ASSERT_EQ(devices.size(), 7u);
  const struct {
    std::string_view kind;
    std::string_view protocol;
    std::optional<std::string> layout;
    std::optional<std::string> version;
    bool ready;
    bool probed;
  } expected[] = {
      {"rom_controller", "rom", "ordinary", "1.10", true, true},
      {"jl_controller", "jl", std::nullopt, "2.72", true, true},
      // its boot loader shows only to the worker
      {"jl_controller", "jl", std::nullopt, "2.72", true, true},
      {"receiver", "receiver", std::nullopt, "2.72", true, true},
      {"handover_controller", "handover", std::nullopt, std::nullopt, false, false},
      {"packet_boot_loader", "packet", std::nullopt, std::nullopt, false, false},
      {"rom_controller", "rom", "0x0183", "1.10", true, true},
  };
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(devices[i].interface.path);
    EXPECT_EQ(devices[i].kind, expected[i].kind);
    EXPECT_EQ(devices[i].protocol, expected[i].protocol);
    EXPECT_EQ(devices[i].layout, expected[i].layout);
    EXPECT_EQ(devices[i].version, expected[i].version);
    EXPECT_EQ(devices[i].ready, expected[i].ready);
    EXPECT_EQ(devices[i].probed, expected[i].probed);
  }

  // Nothing went to the devices that were not asked; the hand-over device is still itself.
  for (const sim::WireRecord& record : machine.bus.wireLog()) {
    EXPECT_NE(record.path, handOver);
    EXPECT_NE(record.path, locked);
  }
  EXPECT_NE(std::find(machine.bus.paths().begin(), machine.bus.paths().end(), handOver),
            machine.bus.paths().end());
  EXPECT_TRUE(machine.ui.messageBoxes().empty()) << "the survey shows nothing";
}

// A jl controller that has told it answers from its boot loader is listed as one, in words
// its family gives.
TEST(DeviceSurveyTest, AJlControllerInItsBootLoaderIsCalledSo) {
  const ProtocolFamily& jl = *familyNamed("jl");
  UnitFacts state;
  EXPECT_EQ(jl.kindAfterProbe(state, "jl_controller"), "jl_controller");
  state.bootFlag = 1;
  EXPECT_EQ(jl.kindAfterProbe(state, "jl_controller"), "jl_boot_loader");
  const DeviceKind* words = deviceKindNamed("jl_boot_loader");
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words->english, "jl controller in its boot loader");
  EXPECT_EQ(deviceKindNamed("no_such_kind"), nullptr);
}

}  // namespace
}  // namespace vantix

namespace vantix {
namespace {

// The catalogue's samples stand where they say against the version a fresh device tells: the
// newer one above it, the same-version one at it, the older one below it.
TEST(DeviceSurveyTest, TheSamplesOfEachModelStandAgainstTheVersionItTells) {
  for (const std::string& model : sim::emulatedModelNames()) {
    SCOPED_TRACE(model);
    const ProtocolFamily& family =
        familyOfDevice(MakerVendorId, sim::makeEmulatedDevice(model)->productId);
    if (family.probeRestartsDevice()) {
      continue;  // a look at the devices never asks it
    }
    test::SimMachine machine;
    const sim::EmulatedDevice device = *sim::makeEmulatedDevice(model);
    machine.bus.plug(device.vendorId, device.productId, device.model);
    const std::vector<SurveyedDevice> listed = surveyDevices(machine.ports);
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_TRUE(listed[0].versionWord.has_value());
    UnitFacts unit = listedUnit(device.vendorId, device.productId);
    unit.deviceVersion = *listed[0].versionWord;
    const std::optional<FirmwareVersion> told = family.deviceVersion(unit);
    ASSERT_TRUE(told.has_value());
    test::MemoryFileSystem files;
    const auto versionOf = [&](sim::SampleAge age) {
      files.add("/image.dat", sim::sampleImageFor(model, age).file);
      return compareVersions(family.imageVersion(readImageFacts(files, "/image.dat")), *told);
    };
    EXPECT_EQ(versionOf(sim::SampleAge::Newer), 1);
    EXPECT_EQ(versionOf(sim::SampleAge::Same), 0);
    EXPECT_EQ(versionOf(sim::SampleAge::Older), -1);
  }
}

}  // namespace
}  // namespace vantix
