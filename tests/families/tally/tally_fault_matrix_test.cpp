// SPDX-License-Identifier: MIT
// The tally family's row of the fault matrix: its road brought to the same runs and checks as
// every other family's, with how each fault ends on it.
#include <gtest/gtest.h>

#include <memory>

#include "app/fault_roads.h"
#include "device/device_table.h"
#include "sim/emulated_models.h"
#include "sim/image_builder.h"
#include "tally_family.h"

namespace vantix::tally {
namespace {

faults::Road tallyRoad() {
  const std::vector<std::uint8_t> payload = sim::patternPayload(2000, 7);
  return {"tally",
          [] {
            auto device = std::make_shared<TallyDevice>(0x0069);
            return sim::EmulatedDevice{"tally",
                                       MakerVendorId,
                                       kProductId,
                                       device,
                                       [device] { return device->memory(); },
                                       [device] { return device->starts(); }};
          },
          {buildImage(0x0070, payload), payload},
          false,
          [] { return *sim::makeEmulatedDevice("rom"); }};
}

// Every piece and the closing sum are answered, so a device that leaves has left, one that
// stays silent is silent, whatever the stage; it never takes a transfer up again.
UpdateOutcome tallyEnd(faults::Fault fault, faults::Stage stage) {
  using enum faults::Fault;
  if (faults::anotherArrives(fault) || stage == faults::Stage::AfterSuccess) {
    return UpdateOutcome::succeeded();
  }
  return UpdateOutcome::failed(fault == FallsSilent ? FailureReason::DeviceSilent
                                                    : FailureReason::DeviceLeft);
}

class TallyFaultMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override { registerTally(); }
};

TEST_F(TallyFaultMatrixTest, EveryFaultEndsInADefinedStateAndSuccessMeansTheImageIsThere) {
  faults::checkEveryFault(tallyRoad(), tallyEnd);
}

TEST_F(TallyFaultMatrixTest, FallingSilentAfterAnyReportNeverEndsInAFalseSuccess) {
  faults::checkSilenceSweep(tallyRoad());
}

}  // namespace
}  // namespace vantix::tally
